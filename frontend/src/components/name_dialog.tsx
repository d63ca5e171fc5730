import { useRef, type RefObject } from 'react';
import { DialogFrame } from './dialog_frame';

interface NameDialogProps {
  title: string;
  confirm_word: string;
  shown: boolean;
  name: string;
  autocomplete: string;
  input_ref: RefObject<HTMLInputElement | null>;
  on_change: (text: string) => void;
  on_confirm: () => void;
  on_close: () => void;
}

// Asks for a name: Enter confirms it (not while it is empty), Escape closes, and a click anywhere
// in the layer puts the focus back into the input.
export function NameDialog(props: NameDialogProps) {
  const { input_ref, name } = props;
  const confirm = useRef<HTMLButtonElement>(null);
  return (
    <DialogFrame
      title={props.title}
      shown={props.shown}
      on_click={() => input_ref.current?.focus()}
      on_key_down={(event) => {
        if (event.key === 'Escape') props.on_close();
        else if (event.key === 'Enter') confirm.current?.click();
      }}
    >
      <input
        ref={input_ref}
        type="text"
        className="add-section-input"
        placeholder="New name"
        autoComplete={props.autocomplete}
        value={name}
        onChange={(event) => props.on_change(event.target.value)}
      />
      <div className="btn-collection">
        <button ref={confirm} className="btn" disabled={name === ''} onClick={props.on_confirm}>
          {props.confirm_word}
        </button>
        <button className="btn" onClick={props.on_close}>
          Cancel
        </button>
      </div>
    </DialogFrame>
  );
}
