import type { Ref } from 'react';
import { faComment, faFont, faKey, faParagraph, faPen } from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/fontawesome-svg-core';
import { icon_of } from '../../components/icon';
import { PopupFrame } from '../../components/popup_frame';
import { FieldType } from '../../lib/types';

interface NameInputProps {
  name: string;
  autocomplete: string;
  on_name: (text: string) => void;
}

function NameInput({ name, autocomplete, on_name }: NameInputProps) {
  return (
    <input
      type="text"
      className="input"
      placeholder="Name the field"
      autoComplete={autocomplete}
      value={name}
      onChange={(event) => on_name(event.target.value)}
    />
  );
}

function Option({ icon, label, on_click }: { icon?: IconDefinition; label: string; on_click: () => void }) {
  return (
    <button className="option" onClick={on_click}>
      {icon ? (
        <>
          {icon_of(icon)}
          {' ' + label}
        </>
      ) : (
        label
      )}
    </button>
  );
}

const ADD_OPTIONS: [IconDefinition, string, FieldType][] = [
  [faFont, 'Text', FieldType.TEXT],
  [faKey, 'Password', FieldType.PASSWORD],
  [faComment, 'Comment', FieldType.NOTES],
  [faParagraph, 'Splitter', FieldType.SPLIT],
];

interface AddFieldPopupProps extends NameInputProps {
  shown: boolean;
  ref: Ref<HTMLDivElement>;
  on_add: (type: FieldType) => void;
  on_close: () => void;
}

// Names a new field and adds it with the type of the option clicked.
export function AddFieldPopup({ shown, ref, on_add, on_close, ...input }: AddFieldPopupProps) {
  return (
    <PopupFrame ref={ref} title="Choose a Field Type:" shown={shown} on_close={on_close}>
      <NameInput {...input} />
      {ADD_OPTIONS.map(([icon, label, type]) => (
        <Option key={type} icon={icon} label={label} on_click={() => on_add(type)} />
      ))}
    </PopupFrame>
  );
}

interface FieldOptionsPopupProps extends NameInputProps {
  shown: boolean;
  ref: Ref<HTMLDivElement>;
  on_rename: () => void;
  on_close: () => void;
}

// Renames the open field.
export function FieldOptionsPopup({ shown, ref, on_rename, on_close, ...input }: FieldOptionsPopupProps) {
  return (
    <PopupFrame ref={ref} title="Field Options:" shown={shown} on_close={on_close}>
      <NameInput {...input} />
      <Option icon={faPen} label="Rename" on_click={on_rename} />
    </PopupFrame>
  );
}

interface DeleteFieldPopupProps {
  shown: boolean;
  // The field's title, told to a reader.
  field_title: string;
  ref: Ref<HTMLDivElement>;
  on_delete: () => void;
  on_close: () => void;
}

// Asks before the open field is deleted.
export function DeleteFieldPopup({ shown, field_title, ref, on_delete, on_close }: DeleteFieldPopupProps) {
  return (
    <PopupFrame ref={ref} title="Delete field?" description={'Field ' + field_title} shown={shown} on_close={on_close}>
      <Option label="Yes" on_click={on_delete} />
      <Option label="No" on_click={on_close} />
    </PopupFrame>
  );
}
