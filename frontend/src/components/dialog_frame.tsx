import { useId, useRef, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { useEverShown } from '../hooks/use_ever_shown';
import { useFocusReturn } from '../hooks/use_focus_return';
import { class_names } from '../lib/class_names';
import { keep_tab_inside } from '../lib/keyboard';

// One element held by a ref of the frame's own and by the one its user handed in.
export function join_refs<T>(own: { current: T | null }, theirs: Ref<T> | undefined): (element: T | null) => void {
  return (element) => {
    own.current = element;
    if (typeof theirs === 'function') theirs(element);
    else if (theirs) theirs.current = element;
  };
}

export interface DialogFrameProps {
  title: string;
  // What a reader hears after the title, never drawn (what the dialog acts on).
  description?: string;
  shown: boolean;
  ref?: Ref<HTMLDivElement>;
  on_click?: () => void;
  on_key_down: (event: KeyboardEvent) => void;
  children: ReactNode;
}

// The blurred layer and the panel that slides in from the top, shared by the sidebar's dialogs.
export function DialogFrame({ title, description, shown, ref, on_click, on_key_down, children }: DialogFrameProps) {
  const description_id = useId();
  // Until it is first shown, it has nothing to fade out.
  const ever_shown = useEverShown(shown);
  const layer = useRef<HTMLDivElement>(null);
  useFocusReturn(layer, shown);
  return (
    // The layer is the dialog: it takes the focus so that its keys work at once, and its click only
    // moves the focus, which the keyboard does with Tab.
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      ref={join_refs(layer, ref)}
      className={class_names('add-section-wrapper', shown && 'show', !ever_shown && 'never-shown')}
      // eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex
      tabIndex={0}
      role="dialog"
      aria-modal="true"
      aria-label={title}
      aria-describedby={description ? description_id : undefined}
      onClick={on_click}
      onKeyDown={(event) => {
        keep_tab_inside(event, event.currentTarget);
        on_key_down(event);
      }}
    >
      <div className="add-section">
        <h2 className="title">{title}</h2>
        {description && (
          <p id={description_id} hidden>
            {description}
          </p>
        )}
        {children}
      </div>
    </div>
  );
}
