import type { Ref } from 'react';
import { DialogFrame } from './dialog_frame';

interface ConfirmDialogProps {
  title: string;
  // Names what is to be deleted to a reader; the visible text stays the title alone.
  description: string;
  confirm_word: string;
  shown: boolean;
  ref?: Ref<HTMLDivElement>;
  on_confirm: () => void;
  on_close: () => void;
}

// Asks before an action that cannot be undone: only a click confirms; Escape closes.
export function ConfirmDialog({
  title,
  description,
  confirm_word,
  shown,
  ref,
  on_confirm,
  on_close,
}: ConfirmDialogProps) {
  return (
    <DialogFrame
      ref={ref}
      title={title}
      description={description}
      shown={shown}
      on_key_down={(event) => {
        if (event.key === 'Escape') on_close();
      }}
    >
      <div className="btn-collection">
        <button className="btn" onClick={on_confirm}>
          {confirm_word}
        </button>
        <button className="btn" onClick={on_close}>
          Cancel
        </button>
      </div>
    </DialogFrame>
  );
}
