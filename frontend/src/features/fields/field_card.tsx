import { memo, useRef, useState } from 'react';
import {
  faComment,
  faCopy,
  faEyeSlash,
  faFont,
  faGear,
  faKey,
  faKeyboard,
  faLeftLong,
  faParagraph,
  faRightLeft,
  faRightLong,
  faTrash,
} from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/fontawesome-svg-core';
import { useEverShown } from '../../hooks/use_ever_shown';
import { class_names } from '../../lib/class_names';
import { icon_of } from '../../components/icon';
import { FieldType, type Field } from '../../lib/types';

export interface CardActions {
  open(field_id: number): void;
  close(): void;
  change_value(field_id: number, value: string): void;
  swap_left(field_id: number): void;
  swap_right(field_id: number): void;
  show_options(field: Field): void;
  show_delete(): void;
  copy(text: string): void;
  // Reads the value element when the delay is over, so edits made meanwhile are typed too.
  type_later(read_value: () => string | null): void;
  generate(field_id: number): void;
}

const LABEL_ICONS: Partial<Record<FieldType, IconDefinition>> = {
  [FieldType.TEXT]: faFont,
  [FieldType.PASSWORD]: faKey,
  [FieldType.NOTES]: faComment,
};

const TYPE_LATER_TITLE = 'Type text after 5 seconds automatically';

interface CardProps {
  field: Field;
  is_open: boolean;
  autocomplete: string;
  actions: CardActions;
}

// Memoized: the view hands every card the same actions and autocomplete name, and a new field
// object only to the card whose value changed, so a keystroke draws one card again.
export const FieldCard = memo(function FieldCard({ field, is_open, autocomplete, actions }: CardProps) {
  const value_element = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  // Belongs to this card, so a reveal lasts across reloads until the view is rebuilt.
  const [revealed, set_revealed] = useState(false);
  const bar_drawn = useEverShown(is_open);
  const id = field.field_id;
  const kind = field.field_type;
  const label_icon = LABEL_ICONS[kind];
  if (kind !== FieldType.SPLIT && !label_icon) return null;

  const is_password = kind === FieldType.PASSWORD;
  const read_value = () => value_element.current?.value ?? null;
  // Plain elements rather than components of their own: a view of 200 cards holds well over a
  // thousand buttons. Their icons are drawn once the bar has first been shown: hidden bars make up
  // most of a card, and their icons alone took longer to build than everything else on the cards.
  const button = (title: string, icon: IconDefinition, on_click: () => void) => (
    <button className="btn" title={title} onClick={on_click}>
      {bar_drawn && icon_of(icon)}
    </button>
  );
  const toggle_password = () => {
    set_revealed(!revealed);
    actions.close();
  };
  const actions_bar = (
    <div className={class_names('field-actions', is_open ? 'show' : 'hide')}>
      {button('Close menu', faRightLeft, actions.close)}
      {button('Swap left', faLeftLong, () => actions.swap_left(id))}
      {button('Swap right', faRightLong, () => actions.swap_right(id))}
      {button('Options', faGear, () => actions.show_options(field))}
      {button('Delete', faTrash, actions.show_delete)}
      {is_password && button('Toggle password', faEyeSlash, toggle_password)}
      {is_password && button('Copy to clipboard', faCopy, () => actions.copy(read_value() ?? ''))}
      {kind !== FieldType.SPLIT && button(TYPE_LATER_TITLE, faKeyboard, () => actions.type_later(read_value))}
      {is_password && button('Generate secure password', faKey, () => actions.generate(id))}
    </div>
  );

  if (kind === FieldType.SPLIT) {
    return (
      <div className="field-split" id={String(id)} onContextMenu={() => actions.open(id)}>
        {icon_of(faParagraph, is_open ? 'hide' : 'show')}
        {actions_bar}
      </div>
    );
  }

  const value_props = {
    ref: value_element,
    id: String(id),
    name: autocomplete,
    autoComplete: autocomplete,
    value: field.field_value,
    onChange: (event: { target: { value: string } }) => actions.change_value(id, event.target.value),
  };
  const value_class = is_open ? 'hide' : 'show';

  return (
    <div className="field-text" onContextMenu={() => actions.open(id)}>
      <label className="field-label" htmlFor={String(id)}>
        {icon_of(label_icon!)}
        {' ' + field.field_title}
      </label>
      {kind === FieldType.NOTES ? (
        <textarea className={class_names('field-input', 'textarea', value_class)} {...value_props} />
      ) : (
        <input
          className={class_names('field-input', value_class)}
          type={is_password && !revealed ? 'password' : 'text'}
          {...value_props}
        />
      )}
      {actions_bar}
    </div>
  );
});
