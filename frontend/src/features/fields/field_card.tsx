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
import { class_names } from '../../shared/class_names';
import { Icon } from '../../shared/icon';
import { FieldType, type Field } from '../../shared/types';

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

function ActionButton(props: { title: string; icon: IconDefinition; on_click: () => void }) {
  return (
    <button className="btn" title={props.title} onClick={props.on_click}>
      <Icon icon={props.icon} />
    </button>
  );
}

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
  const id = field.field_id;
  const kind = field.field_type;
  const label_icon = LABEL_ICONS[kind];
  if (kind !== FieldType.SPLIT && !label_icon) return null;

  const is_password = kind === FieldType.PASSWORD;
  const read_value = () => value_element.current?.value ?? null;
  const actions_bar = (
    <div className={class_names('field-actions', is_open ? 'show' : 'hide')}>
      <ActionButton title="Close menu" icon={faRightLeft} on_click={actions.close} />
      <ActionButton title="Swap left" icon={faLeftLong} on_click={() => actions.swap_left(id)} />
      <ActionButton title="Swap right" icon={faRightLong} on_click={() => actions.swap_right(id)} />
      <ActionButton title="Options" icon={faGear} on_click={() => actions.show_options(field)} />
      <ActionButton title="Delete" icon={faTrash} on_click={actions.show_delete} />
      {is_password && (
        <>
          <ActionButton
            title="Toggle password"
            icon={faEyeSlash}
            on_click={() => {
              set_revealed(!revealed);
              actions.close();
            }}
          />
          <ActionButton title="Copy to clipboard" icon={faCopy} on_click={() => actions.copy(read_value() ?? '')} />
        </>
      )}
      {kind !== FieldType.SPLIT && (
        <ActionButton
          title="Type text after 5 seconds automatically"
          icon={faKeyboard}
          on_click={() => actions.type_later(read_value)}
        />
      )}
      {is_password && (
        <ActionButton title="Generate secure password" icon={faKey} on_click={() => actions.generate(id)} />
      )}
    </div>
  );

  if (kind === FieldType.SPLIT) {
    return (
      <div className="field-split" id={String(id)} onContextMenu={() => actions.open(id)}>
        <Icon icon={faParagraph} className={is_open ? 'hide' : 'show'} />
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
        <Icon icon={label_icon!} /> {field.field_title}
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
