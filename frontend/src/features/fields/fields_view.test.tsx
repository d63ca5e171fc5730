import { screen, within } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { FieldType, type Field } from '../../lib/types';
import { advance, field, render_at, section, settle, use_fake_backend } from '../../testing/render';

const backend = use_fake_backend();

const USER = field(10, FieldType.TEXT, 'User', 'alice');
const MAIL = field(11, FieldType.EMAIL, 'Mail', 'a@b.c');
const PASS = field(12, FieldType.PASSWORD, 'Pass', 's3cret');
const NOTES = field(13, FieldType.NOTES, 'Notes', 'line one');
const SPLIT = field(14, FieldType.SPLIT, 'Split');
const FIELDS = [USER, MAIL, PASS, NOTES, SPLIT];

function fields_backend(fields: Field[] = FIELDS) {
  return backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', [section(3, 'Web')])
    .answer('get_fields', fields);
}

async function open_fields() {
  const view = render_at('/fields/3');
  await settle();
  backend.channel.clear();
  return view;
}

type User = ReturnType<typeof render_at>['user'];

const value_of = (id: number) => document.getElementById(String(id)) as HTMLInputElement;
const card = (id: number) => value_of(id).closest<HTMLElement>('.field-text, .field-split')!;
const actions = (id: number) => card(id).querySelector('.field-actions')!;
const action = (id: number, title: string) => within(card(id)).getByTitle(title);
const is_open = (id: number) => actions(id).classList.contains('show');
const add_popup = () => screen.getByRole('dialog', { name: 'Choose a Field Type:' });
const options_popup = () => screen.getByRole('dialog', { name: 'Field Options:' });
const delete_popup = () => screen.getByRole('dialog', { name: 'Delete field?' });
const right_click = (user: User, id: number) => user.pointer({ keys: '[MouseRight]', target: card(id) });

const COMMON_ACTIONS = ['Close menu', 'Swap left', 'Swap right', 'Options', 'Delete'];
const TYPE_LATER = 'Type text after 5 seconds automatically';

test('start-up: the sidebar first, then the fields of the path section, one card per drawable field, and the labelled popups', async () => {
  fields_backend();
  render_at('/fields/3');
  await settle();
  expect(backend.channel.sent).toEqual([
    { cmd: 'resize_window_for_main', args: {} },
    { cmd: 'get_sidebar_data', args: { search: '' } },
    { cmd: 'get_fields', args: { sectionId: 3 } },
    { cmd: 'show_window', args: {} },
  ]);
  const popups = within(document.querySelector<HTMLElement>('.fields')!).getAllByRole('dialog');
  expect(popups.map((popup) => [popup.className, popup.getAttribute('aria-label')])).toEqual([
    ['add-field-popup never-shown', 'Choose a Field Type:'],
    ['add-field-popup never-shown', 'Field Options:'],
    ['add-field-popup never-shown', 'Delete field?'],
  ]);
  for (const popup of popups) expect(popup).toHaveAttribute('aria-modal', 'true');
  const cards = document.querySelector('.fields-content')!.children;
  expect([...cards].map((element) => element.className)).toEqual([
    'field-text',
    'field-text',
    'field-text',
    'field-split',
  ]);
});

describe('cards', () => {
  test.each([
    [USER, 'INPUT', 'text', 'fa-font', [...COMMON_ACTIONS, TYPE_LATER]],
    [
      PASS,
      'INPUT',
      'password',
      'fa-key',
      [...COMMON_ACTIONS, 'Toggle password', 'Copy to clipboard', TYPE_LATER, 'Generate secure password'],
    ],
    [NOTES, 'TEXTAREA', null, 'fa-comment', [...COMMON_ACTIONS, TYPE_LATER]],
  ])('$field_type card', async (item, tag, type, icon, titles) => {
    fields_backend();
    await open_fields();
    const value = value_of(item.field_id);
    const label = card(item.field_id).querySelector('label')!;
    expect(value.tagName).toBe(tag);
    expect(value.getAttribute('type')).toBe(type);
    expect(value).toHaveValue(item.field_value);
    expect(value).toHaveClass('field-input', 'show');
    expect(value.classList.contains('textarea')).toBe(tag === 'TEXTAREA');
    expect(value.getAttribute('name')).toMatch(/^keldrin[0-9a-z]*$/);
    expect(value.getAttribute('autocomplete')).toBe(value.getAttribute('name'));
    expect(label).toHaveClass('field-label');
    expect(label).toHaveAttribute('for', String(item.field_id));
    expect(label.textContent).toBe(' ' + item.field_title);
    expect(label.querySelector('svg')).toHaveClass(icon);
    expect(actions(item.field_id)).toHaveClass('hide');
    expect([...actions(item.field_id).querySelectorAll('button')].map((b) => b.title)).toEqual(titles);
  });

  test('a splitter shows only its icon and the five common actions', async () => {
    fields_backend();
    await open_fields();
    const split = value_of(SPLIT.field_id);
    expect(split).toHaveClass('field-split');
    expect(split.textContent).toBe('');
    expect(split.querySelector(':scope > svg')).toHaveClass('fa-paragraph', 'show');
    expect([...actions(SPLIT.field_id).querySelectorAll('button')].map((b) => b.title)).toEqual(COMMON_ACTIONS);
  });

  test('kinds without a card are not drawn at all', async () => {
    const kinds = [
      FieldType.EMAIL,
      FieldType.URL,
      FieldType.PHONE,
      FieldType.NUMBER,
      FieldType.DATE,
      FieldType.TIME,
      FieldType.DATETIME,
    ];
    fields_backend(kinds.map((kind, i) => field(i, kind)));
    await open_fields();
    expect(document.querySelector('.fields-content')).toBeEmptyDOMElement();
  });

  test('a click on the label focuses the value', async () => {
    fields_backend();
    const { user } = await open_fields();
    await user.click(card(USER.field_id).querySelector('label')!);
    expect(value_of(USER.field_id)).toHaveFocus();
  });
});

describe('editing values', () => {
  test('every change sends the whole value and keeps it in the view', async () => {
    fields_backend().answer('update_field_value', null);
    const { user } = await open_fields();
    await user.type(value_of(USER.field_id), 'xy{Enter}');
    await user.tab();
    expect(backend.channel.sent).toEqual([
      { cmd: 'update_field_value', args: { sectionId: 3, fieldId: 10, newValue: 'alicex' } },
      { cmd: 'update_field_value', args: { sectionId: 3, fieldId: 10, newValue: 'alicexy' } },
    ]);
    expect(value_of(USER.field_id)).toHaveValue('alicexy');
  });

  // Typed while the reload that an added or renamed field scheduled is under way: its answer was
  // read before those keystrokes were saved, so they must survive it, in the input and in the
  // next save. Fields not edited meanwhile take the answer's value.
  test.each([
    [
      'adding a field',
      async (user: User) => {
        await user.click(document.querySelector('.animate-wiggle')!);
        await user.click(within(add_popup()).getByRole('button', { name: 'Text' }));
      },
    ],
    [
      'renaming a field',
      async (user: User) => {
        await right_click(user, PASS.field_id);
        await user.click(action(PASS.field_id, 'Options'));
        await user.click(within(options_popup()).getByRole('button', { name: 'Rename' }));
      },
    ],
  ])('keystrokes typed while the reload after %s is under way are kept', async (_case, change) => {
    fields_backend().answer('update_field_value', null).answer('add_field', null).answer('rename_field', null);
    const { user } = await open_fields();
    await change(user);
    await settle();
    backend.channel.hold('get_fields');
    await advance(1000);
    const [reload] = backend.channel.take_held('get_fields');
    await user.type(value_of(USER.field_id), 'xy');
    reload!.resolve([USER, { ...PASS, field_value: 'changed elsewhere' }, NOTES]);
    await settle();
    expect(value_of(USER.field_id)).toHaveValue('alicexy');
    expect(value_of(PASS.field_id)).toHaveValue('changed elsewhere');
    await user.type(value_of(USER.field_id), 'z');
    expect(backend.channel.calls('update_field_value').map((args) => args.newValue)).toEqual([
      'alicex',
      'alicexy',
      'alicexyz',
    ]);
    expect(value_of(USER.field_id)).toHaveValue('alicexyz');
  });

  test('a reload asked for after the last keystroke shows the answer', async () => {
    fields_backend().answer('update_field_value', null).answer('add_field', null);
    const { user } = await open_fields();
    await user.type(value_of(USER.field_id), 'x');
    await user.click(document.querySelector('.animate-wiggle')!);
    await user.click(within(add_popup()).getByRole('button', { name: 'Text' }));
    await settle();
    backend.channel.answer('get_fields', [{ ...USER, field_value: 'stored' }]);
    await advance(1000);
    expect(value_of(USER.field_id)).toHaveValue('stored');
  });

  test('a failed save keeps the typed text', async () => {
    fields_backend().fail('update_field_value');
    const { user } = await open_fields();
    await user.type(value_of(NOTES.field_id), '!');
    await settle();
    expect(value_of(NOTES.field_id)).toHaveValue('line one!');
  });
});

describe('action bar', () => {
  test('right-clicking a card opens it and closes any other; Close menu closes it', async () => {
    fields_backend();
    const { user } = await open_fields();
    await right_click(user, USER.field_id);
    expect(is_open(USER.field_id)).toBe(true);
    expect(value_of(USER.field_id)).toHaveClass('hide');
    await right_click(user, SPLIT.field_id);
    expect(is_open(USER.field_id)).toBe(false);
    expect(value_of(USER.field_id)).toHaveClass('show');
    expect(is_open(SPLIT.field_id)).toBe(true);
    expect(card(SPLIT.field_id).querySelector(':scope > svg')).toHaveClass('hide');
    await user.click(action(SPLIT.field_id, 'Close menu'));
    expect(is_open(SPLIT.field_id)).toBe(false);
  });

  test("an opened bar shows each button's icon, and keeps them once closed", async () => {
    fields_backend();
    const { user } = await open_fields();
    const icons = () =>
      [...actions(PASS.field_id).querySelectorAll('button')].map((b) => b.querySelector('svg')?.dataset.icon);
    const all = ['right-left', 'left-long', 'right-long', 'gear', 'trash', 'eye-slash', 'copy', 'keyboard', 'key'];
    await right_click(user, PASS.field_id);
    expect(icons()).toEqual(all);
    await user.click(action(PASS.field_id, 'Close menu'));
    expect(icons()).toEqual(all);
  });

  // [field, button, neighbour]; the neighbour may be a field without a card
  test.each([
    ['first field', USER, 'Swap left', null],
    ['last field', SPLIT, 'Swap right', null],
    ['cardless neighbour', PASS, 'Swap left', MAIL],
    ['next field', PASS, 'Swap right', NOTES],
  ])('%s: %s', async (_case, item, button, neighbour) => {
    fields_backend().answer('swap_order_ids', null);
    const { user } = await open_fields();
    await right_click(user, item.field_id);
    await user.click(action(item.field_id, button));
    await settle();
    if (neighbour === null) {
      expect(backend.channel.sent).toEqual([]);
    } else {
      expect(backend.channel.sent).toEqual([
        { cmd: 'swap_order_ids', args: { sectionId: 3, fieldId1: item.field_id, fieldId2: neighbour.field_id } },
        { cmd: 'get_fields', args: { sectionId: 3 } },
      ]);
    }
    expect(is_open(item.field_id)).toBe(true);
  });

  test('the swapped order comes from the reload, and a failed swap reloads nothing', async () => {
    fields_backend().answer('swap_order_ids', null);
    const { user } = await open_fields();
    backend.channel.answer('get_fields', [PASS, USER, NOTES]);
    await user.click(action(PASS.field_id, 'Swap left'));
    await settle();
    expect([...document.querySelectorAll('.field-label')].map((label) => label.textContent)).toEqual([
      ' Pass',
      ' User',
      ' Notes',
    ]);
    backend.channel.clear();
    backend.channel.fail('swap_order_ids');
    await user.click(action(PASS.field_id, 'Swap right'));
    await settle();
    expect(backend.channel.names()).toEqual(['swap_order_ids']);
  });

  test('Toggle password reveals the value until the view is rebuilt, across reloads', async () => {
    fields_backend().answer('swap_order_ids', null);
    const { user } = await open_fields();
    await right_click(user, PASS.field_id);
    await user.click(action(PASS.field_id, 'Toggle password'));
    expect(value_of(PASS.field_id)).toHaveAttribute('type', 'text');
    expect(is_open(PASS.field_id)).toBe(false);
    expect(action(PASS.field_id, 'Toggle password').querySelector('svg')).toHaveClass('fa-eye-slash');
    await user.click(action(PASS.field_id, 'Swap right'));
    await settle();
    expect(value_of(PASS.field_id)).toHaveAttribute('type', 'text');
    await user.click(action(PASS.field_id, 'Toggle password'));
    expect(value_of(PASS.field_id)).toHaveAttribute('type', 'password');
  });

  test('Copy to clipboard copies what the input holds and closes the bar', async () => {
    fields_backend().answer('update_field_value', null).answer('clipboard_copy', null);
    const { user } = await open_fields();
    await user.type(value_of(PASS.field_id), '!');
    await right_click(user, PASS.field_id);
    await user.click(action(PASS.field_id, 'Copy to clipboard'));
    expect(backend.channel.calls('clipboard_copy')).toEqual([{ text: 's3cret!' }]);
    expect(is_open(PASS.field_id)).toBe(false);
  });

  test('Generate secure password replaces and saves the value, still masked, and closes the bar', async () => {
    fields_backend().answer('secure_password_generator', 'G3n!').answer('update_field_value', null);
    const { user } = await open_fields();
    await right_click(user, PASS.field_id);
    await user.click(action(PASS.field_id, 'Generate secure password'));
    await settle();
    expect(backend.channel.sent).toEqual([
      { cmd: 'secure_password_generator', args: {} },
      { cmd: 'update_field_value', args: { sectionId: 3, fieldId: 12, newValue: 'G3n!' } },
    ]);
    expect(value_of(PASS.field_id)).toHaveValue('G3n!');
    expect(value_of(PASS.field_id)).toHaveAttribute('type', 'password');
    expect(is_open(PASS.field_id)).toBe(false);
  });

  test('a failed generation changes nothing and leaves the bar open', async () => {
    fields_backend().fail('secure_password_generator');
    const { user } = await open_fields();
    await right_click(user, PASS.field_id);
    await user.click(action(PASS.field_id, 'Generate secure password'));
    await settle();
    expect(value_of(PASS.field_id)).toHaveValue('s3cret');
    expect(is_open(PASS.field_id)).toBe(true);
  });

  test('typing after 5 s types what the field holds by then', async () => {
    fields_backend().answer('update_field_value', null).answer('remote_type_text', null);
    const { user } = await open_fields();
    await right_click(user, NOTES.field_id);
    await user.click(action(NOTES.field_id, TYPE_LATER));
    expect(is_open(NOTES.field_id)).toBe(true);
    await user.type(value_of(NOTES.field_id), '+');
    await advance(4999);
    expect(backend.channel.calls('remote_type_text')).toEqual([]);
    await advance(1);
    expect(backend.channel.calls('remote_type_text')).toEqual([{ text: 'line one+' }]);
  });

  test('nothing is typed once the view has gone', async () => {
    fields_backend();
    const { user } = await open_fields();
    await user.click(action(USER.field_id, TYPE_LATER));
    await user.click(document.querySelector('.animate-whoosh')!);
    await advance(5000);
    expect(window.location.pathname).toBe('/sidebar');
    expect(backend.channel.calls('remote_type_text')).toEqual([]);
  });
});

describe('add-field popup', () => {
  const open_add_popup = async (user: User) => {
    await user.click(document.querySelector('.animate-wiggle')!);
    await advance(10);
  };

  test.each([
    [' Text', 'Text'],
    [' Password', 'Password'],
    [' Comment', 'Notes'],
    [' Splitter', 'Split'],
  ])('"%s" adds a %s field and closes once answered; the reload follows 1000 ms later', async (label, type) => {
    fields_backend().hold('add_field');
    const { user } = await open_fields();
    await open_add_popup(user);
    expect(add_popup()).toHaveClass('show');
    expect(add_popup()).toHaveFocus();
    expect(within(add_popup()).getByRole('heading')).toHaveTextContent('Choose a Field Type:');
    await user.type(within(add_popup()).getByPlaceholderText('Name the field'), 'Pin');
    const option = within(add_popup()).getByRole('button', { name: label.trim() });
    expect(option.textContent).toBe(label);
    await user.click(option);
    expect(add_popup()).toHaveClass('show');
    const [held] = backend.channel.take_held('add_field');
    expect(held!.args).toEqual({ sectionId: 3, fieldTitle: 'Pin', fieldValue: '', fieldType: type });
    held!.resolve(null);
    await settle();
    expect(add_popup()).not.toHaveClass('show');
    expect(within(add_popup()).getByPlaceholderText('Name the field')).toHaveValue('');
    await advance(999);
    expect(backend.channel.calls('get_fields')).toEqual([]);
    await advance(1);
    expect(backend.channel.calls('get_fields')).toEqual([{ sectionId: 3 }]);
  });

  test('a failed add keeps the popup and its text, and reloads nothing', async () => {
    fields_backend().fail('add_field');
    const { user } = await open_fields();
    await open_add_popup(user);
    await user.type(within(add_popup()).getByPlaceholderText('Name the field'), 'Pin');
    await user.click(within(add_popup()).getByRole('button', { name: 'Text' }));
    await advance(1000);
    expect(add_popup()).toHaveClass('show');
    expect(within(add_popup()).getByPlaceholderText('Name the field')).toHaveValue('Pin');
    expect(backend.channel.names()).toEqual(['add_field']);
  });

  test.each([
    ['Escape', (user: User) => user.keyboard('{Escape}')],
    ['a click on the title', (user: User) => user.click(within(add_popup()).getByRole('heading'))],
    ['a click on the blurred layer', (user: User) => user.click(add_popup())],
  ])('%s closes it and discards the name', async (_how, close) => {
    fields_backend();
    const { user } = await open_fields();
    await open_add_popup(user);
    const input = within(add_popup()).getByPlaceholderText('Name the field');
    await user.type(input, 'Pin');
    expect(add_popup()).toHaveClass('show');
    await close(user);
    expect(add_popup()).not.toHaveClass('show');
    expect(input).toHaveValue('');
  });

  test('a click on an option icon adds the typed name and closes the popup at once', async () => {
    fields_backend().hold('add_field');
    const { user } = await open_fields();
    await open_add_popup(user);
    await user.type(within(add_popup()).getByPlaceholderText('Name the field'), 'Pin');
    await user.click(within(add_popup()).getByRole('button', { name: 'Password' }).querySelector('svg')!);
    expect(backend.channel.calls('add_field')).toEqual([
      { sectionId: 3, fieldTitle: 'Pin', fieldValue: '', fieldType: 'Password' },
    ]);
    expect(add_popup()).not.toHaveClass('show');
  });
});

describe('field options and delete popups', () => {
  test('Options renames the open field without waiting, keeps it open and reloads after 1000 ms', async () => {
    fields_backend().hold('rename_field');
    const { user } = await open_fields();
    await right_click(user, SPLIT.field_id);
    await user.click(action(SPLIT.field_id, 'Options'));
    expect(options_popup()).toHaveClass('show');
    expect(options_popup()).not.toHaveFocus();
    expect(within(options_popup()).getByRole('heading')).toHaveTextContent('Field Options:');
    const input = within(options_popup()).getByPlaceholderText('Name the field');
    expect(input).toHaveValue('Split');
    await user.clear(input);
    await user.click(within(options_popup()).getByRole('button', { name: 'Rename' }));
    expect(backend.channel.calls('rename_field')).toEqual([{ sectionId: 3, fieldId: 14, newTitle: '' }]);
    expect(options_popup()).not.toHaveClass('show');
    expect(input).toHaveValue('');
    expect(is_open(SPLIT.field_id)).toBe(true);
    await advance(1000);
    expect(backend.channel.calls('get_fields')).toEqual([{ sectionId: 3 }]);
  });

  test('Escape reaches the options popup once the focus is inside it', async () => {
    fields_backend();
    const { user } = await open_fields();
    await user.click(action(USER.field_id, 'Options'));
    await user.click(within(options_popup()).getByPlaceholderText('Name the field'));
    await user.keyboard('{Escape}');
    expect(options_popup()).not.toHaveClass('show');
  });

  test('No, or a click beside the buttons, hides the delete popup; Yes deletes and reloads once answered', async () => {
    fields_backend().hold('delete_field');
    const { user } = await open_fields();
    await right_click(user, USER.field_id);
    for (const dismiss of [
      () => user.click(within(delete_popup()).getByRole('button', { name: 'No' })),
      () => user.click(within(delete_popup()).getByRole('heading', { name: 'Delete field?' })),
    ]) {
      await user.click(action(USER.field_id, 'Delete'));
      expect(delete_popup()).toHaveClass('show');
      await dismiss();
      expect(delete_popup()).not.toHaveClass('show');
    }
    expect(backend.channel.sent).toEqual([]);

    await user.click(action(USER.field_id, 'Delete'));
    await user.click(within(delete_popup()).getByRole('button', { name: 'Yes' }));
    expect(delete_popup()).not.toHaveClass('show');
    expect(is_open(USER.field_id)).toBe(true);
    const [held] = backend.channel.take_held('delete_field');
    expect(held!.args).toEqual({ sectionId: 3, fieldId: 10 });
    backend.channel.answer('get_fields', [PASS]);
    held!.resolve(null);
    await settle();
    expect(backend.channel.calls('get_fields')).toEqual([{ sectionId: 3 }]);
    expect(document.getElementById('10')).toBeNull();
  });
});

test('the back button returns to the sidebar view', async () => {
  fields_backend();
  const { user } = await open_fields();
  await user.click(document.querySelector('.animate-whoosh')!);
  await settle();
  expect(window.location.pathname).toBe('/sidebar');
  expect(backend.channel.names()).toEqual(['resize_window_for_main', 'get_sidebar_data']);
});
