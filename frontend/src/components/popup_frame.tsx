import { useId, useRef, type ReactNode, type Ref } from 'react';
import { useEverShown } from '../hooks/use_ever_shown';
import { useFocusReturn } from '../hooks/use_focus_return';
import { class_names } from '../lib/class_names';
import { keep_tab_inside } from '../lib/keyboard';
import { join_refs } from './dialog_frame';

function is_control(target: EventTarget): boolean {
  return target instanceof Element && (target.tagName === 'INPUT' || target.tagName === 'BUTTON');
}

interface PopupFrameProps {
  title: string;
  // What a reader hears after the title, never drawn (what the popup acts on).
  description?: string;
  shown: boolean;
  ref?: Ref<HTMLDivElement>;
  on_close: () => void;
  children: ReactNode;
}

// The blurred layer and the panel that slides in from the right, shared by the fields view's
// popups. It closes on Escape, or on a click that lands on neither an input nor a button: the
// layer, the title, the empty part of the panel, or an icon inside a button (after that button
// has acted).
export function PopupFrame({ title, description, shown, ref, on_close, children }: PopupFrameProps) {
  const description_id = useId();
  // Until it is first shown, it has nothing to fade out.
  const ever_shown = useEverShown(shown);
  const layer = useRef<HTMLDivElement>(null);
  useFocusReturn(layer, shown);
  return (
    // The layer is the popup: it takes the focus so that Escape works at once, and a click on it
    // closes it as Escape does.
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      ref={join_refs(layer, ref)}
      className={class_names('add-field-popup', shown && 'show', !ever_shown && 'never-shown')}
      // eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex
      tabIndex={0}
      role="dialog"
      aria-modal="true"
      aria-label={title}
      aria-describedby={description ? description_id : undefined}
      onKeyDown={(event) => {
        keep_tab_inside(event, event.currentTarget);
        if (event.key === 'Escape') on_close();
      }}
      onClick={(event) => {
        if (!is_control(event.target)) on_close();
      }}
    >
      <div className="add-field-sidebar">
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
