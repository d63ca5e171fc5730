import { render, screen } from '@testing-library/react';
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
import { expect, test, vi } from 'vitest';
import { icon_of } from '../../components/icon';
import { FieldType, type Field } from '../../lib/types';
import { field } from '../../testing/render';
import { FieldCard, type CardActions } from './field_card';

const actions: CardActions = {
  open: vi.fn(),
  close: vi.fn(),
  change_value: vi.fn(),
  swap_left: vi.fn(),
  swap_right: vi.fn(),
  show_options: vi.fn(),
  show_delete: vi.fn(),
  copy: vi.fn(),
  type_later: vi.fn(),
  generate: vi.fn(),
};

// The markup of a card as React drew it from JSX, every button a component of the card, before
// the action bar drew its own buttons.
function reference_markup(item: Field, is_open: boolean, icons_drawn: boolean): string {
  const kind = item.field_type;
  const is_password = kind === FieldType.PASSWORD;
  const buttons: [string, IconDefinition, boolean, boolean?][] = [
    ['Close menu', faRightLeft, true],
    ['Swap left', faLeftLong, true],
    ['Swap right', faRightLong, true],
    ['Options', faGear, true],
    ['Delete', faTrash, true],
    ['Toggle password', faEyeSlash, is_password, false],
    ['Copy to clipboard', faCopy, is_password],
    ['Type text after 5 seconds automatically', faKeyboard, kind !== FieldType.SPLIT],
    ['Generate secure password', faKey, is_password],
  ];
  const name = kind === FieldType.SPLIT ? 'Splitter ' + item.field_title : item.field_title;
  const bar = (
    <div className={'field-actions ' + (is_open ? 'show' : 'hide')} role="toolbar" aria-label={'Actions: ' + name}>
      {buttons.map(
        ([title, icon, drawn, pressed]) =>
          drawn && (
            <button key={title} className="btn" title={title} aria-pressed={pressed}>
              {icons_drawn && icon_of(icon)}
            </button>
          ),
      )}
    </div>
  );
  if (kind === FieldType.SPLIT)
    return render(
      <div
        className="field-split"
        id={String(item.field_id)}
        tabIndex={0}
        role={is_open ? 'group' : 'separator'}
        aria-label={name}
        aria-orientation={is_open ? undefined : 'horizontal'}
      >
        {icon_of(faParagraph, is_open ? 'hide' : 'show')}
        {bar}
      </div>,
    ).container.innerHTML;
  const value_props = {
    id: String(item.field_id),
    name: 'keldrin1',
    autoComplete: 'keldrin1',
    value: item.field_value,
    onChange: () => {},
  };
  const value_class = is_open ? 'hide' : 'show';
  const label_icon = { [FieldType.TEXT]: faFont, [FieldType.PASSWORD]: faKey, [FieldType.NOTES]: faComment }[
    kind as string
  ]!;
  return render(
    <div className="field-text">
      <label className="field-label" htmlFor={String(item.field_id)}>
        {icon_of(label_icon)}
        {' ' + item.field_title}
      </label>
      {kind === FieldType.NOTES ? (
        <textarea className={'field-input textarea ' + value_class} {...value_props} />
      ) : (
        <input className={'field-input ' + value_class} type={is_password ? 'password' : 'text'} {...value_props} />
      )}
      {bar}
    </div>,
  ).container.innerHTML;
}

const card = (item: Field, is_open: boolean) => (
  <FieldCard field={item} is_open={is_open} autocomplete="keldrin1" actions={actions} />
);

// Closed as built, opened (the icons are drawn), closed again (they stay).
test.each([
  field(1, FieldType.TEXT, 'User', 'alice'),
  field(2, FieldType.PASSWORD, 'Pass <b>', 's3cret & more'),
  field(3, FieldType.NOTES, 'Notes', 'line one\nline two'),
  field(4, FieldType.SPLIT, 'Split'),
])('draws the markup React drew from JSX: $field_type card', (item) => {
  const view = render(card(item, false));
  expect(view.container.innerHTML).toBe(reference_markup(item, false, false));
  view.rerender(card(item, true));
  expect(view.container.innerHTML).toBe(reference_markup(item, true, true));
  view.rerender(card(item, false));
  expect(view.container.innerHTML).toBe(reference_markup(item, false, true));
});

// A reader names a value by its label; a field may have an empty title, and its value is still named.
test.each([FieldType.TEXT, FieldType.PASSWORD, FieldType.NOTES])('a %s value without a title is named', (kind) => {
  const view = render(card(field(5, kind, '', 'x'), false));
  const value = screen.getByLabelText('Untitled field');
  expect(value).toHaveClass('field-input');
  view.rerender(card(field(5, kind, 'Login', 'x'), false));
  expect(screen.getByLabelText('Login')).toBe(value);
  expect(value).not.toHaveAttribute('aria-label');
});
