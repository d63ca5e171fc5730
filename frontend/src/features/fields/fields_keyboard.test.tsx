import { fireEvent, screen, within } from '@testing-library/react';
import { expect, test } from 'vitest';
import { FieldType } from '../../lib/types';
import { advance, field, render_at, section, settle, use_fake_backend } from '../../testing/render';

// The fields view by keyboard alone, as a screen reader finds it.

const backend = use_fake_backend();

const USER = field(10, FieldType.TEXT, 'User', 'alice');
const PASS = field(12, FieldType.PASSWORD, 'Pass', 's3cret');
const SPLIT = field(14, FieldType.SPLIT, 'Split');

async function open_fields(fields = [USER, PASS, SPLIT]) {
  backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', [section(3, 'Web')])
    .answer('get_fields', fields);
  const view = render_at('/fields/3');
  await settle();
  return view;
}

const value_of = (id: number) => document.getElementById(String(id)) as HTMLInputElement;
const bar = (name: string) => screen.getByRole('toolbar', { name: 'Actions: ' + name });
const status = () => screen.getByRole('status');
const menu_key = (element: HTMLElement) => fireEvent.keyDown(element, { key: 'ContextMenu' });

test('the header buttons are named, every value is named by its label, and a splitter card is a tab stop', async () => {
  await open_fields();
  expect(screen.getByRole('button', { name: 'Back to the sections' })).toHaveClass('animate-whoosh');
  expect(screen.getByRole('button', { name: 'Add field' })).toHaveClass('animate-wiggle');
  expect(screen.getByRole('textbox', { name: 'User' })).toBe(value_of(10));
  expect(screen.getByLabelText('Pass')).toBe(value_of(12));
  expect(screen.getByRole('separator', { name: 'Splitter Split' })).toHaveAttribute('tabindex', '0');
});

test('the Menu key opens the bar on its first button; arrows go round it; Escape closes it and gives the focus back', async () => {
  const { user } = await open_fields();
  value_of(10).focus();
  menu_key(value_of(10));
  await settle();
  const buttons = within(bar('User')).getAllByRole('button');
  expect(bar('User')).toHaveClass('show');
  expect(buttons[0]).toHaveAccessibleName('Close menu');
  expect(buttons[0]).toHaveFocus();
  await user.keyboard('{ArrowRight}');
  expect(buttons[1]).toHaveAccessibleName('Swap left');
  expect(buttons[1]).toHaveFocus();
  await user.keyboard('{ArrowLeft}{ArrowLeft}');
  expect(buttons.at(-1)).toHaveFocus();
  await user.keyboard('{Home}');
  expect(buttons[0]).toHaveFocus();
  await user.keyboard('{Escape}');
  expect(bar('User')).toHaveClass('hide');
  await advance(0);
  expect(value_of(10)).toHaveFocus();
});

test('a splitter card takes the focus, and Shift+F10 opens its bar', async () => {
  const { user } = await open_fields();
  const card = screen.getByRole('separator', { name: 'Splitter Split' });
  card.focus();
  await user.keyboard('{Shift>}{F10}{/Shift}');
  expect(within(bar('Splitter Split')).getByRole('button', { name: 'Close menu' })).toHaveFocus();
  await user.keyboard('{Enter}');
  expect(bar('Splitter Split')).toHaveClass('hide');
  await advance(0);
  expect(card).toHaveFocus();
});

test('Toggle password says whether the password is shown, and the focus goes back to the value', async () => {
  const { user } = await open_fields();
  value_of(12).focus();
  menu_key(value_of(12));
  const toggle = within(bar('Pass')).getByRole('button', { name: 'Toggle password' });
  expect(toggle).toHaveAttribute('aria-pressed', 'false');
  toggle.focus();
  await user.keyboard('{Enter}');
  expect(value_of(12)).toHaveAttribute('type', 'text');
  expect(toggle).toHaveAttribute('aria-pressed', 'true');
  expect(status()).toHaveTextContent('Password shown');
  await advance(0);
  expect(value_of(12)).toHaveFocus();
});

test('copy and generate are announced, and the focus goes back to the value', async () => {
  backend.channel
    .answer('clipboard_copy', null)
    .answer('secure_password_generator', 'n3w-Pass')
    .answer('update_field_value', null);
  const { user } = await open_fields();
  value_of(12).focus();
  menu_key(value_of(12));
  within(bar('Pass')).getByRole('button', { name: 'Copy to clipboard' }).focus();
  await user.keyboard('{Enter}');
  expect(backend.channel.calls('clipboard_copy')).toEqual([{ text: 's3cret' }]);
  expect(status()).toHaveTextContent('Copied to clipboard');
  await advance(0);
  expect(value_of(12)).toHaveFocus();

  menu_key(value_of(12));
  within(bar('Pass')).getByRole('button', { name: 'Generate secure password' }).focus();
  await user.keyboard('{Enter}');
  await settle();
  expect(value_of(12)).toHaveValue('n3w-Pass');
  expect(status()).toHaveTextContent('Password generated');
  await advance(0);
  expect(value_of(12)).toHaveFocus();
});

test('Options from the keyboard: the popup takes the focus, keeps Tab inside, and Escape gives it back to the bar', async () => {
  const { user } = await open_fields();
  value_of(10).focus();
  menu_key(value_of(10));
  const options = within(bar('User')).getByRole('button', { name: 'Options' });
  options.focus();
  await user.keyboard('{Enter}');
  await advance(10);
  const popup = screen.getByRole('dialog', { name: 'Field Options:' });
  expect(popup).toHaveFocus();
  await user.tab();
  const input = within(popup).getByRole('textbox');
  expect(input).toHaveFocus();
  await user.tab();
  expect(within(popup).getByRole('button', { name: 'Rename' })).toHaveFocus();
  await user.tab();
  expect(input).toHaveFocus();
  await user.keyboard('{Escape}');
  expect(popup).not.toHaveClass('show');
  await advance(0);
  expect(options).toHaveFocus();
  expect(bar('User')).toHaveClass('show');
});

test('a swap from the keyboard keeps the focus on the button that moved the card', async () => {
  backend.channel.answer('swap_order_ids', null);
  const { user } = await open_fields();
  value_of(12).focus();
  menu_key(value_of(12));
  const swap_left = within(bar('Pass')).getByRole('button', { name: 'Swap left' });
  swap_left.focus();
  backend.channel.answer('get_fields', [PASS, USER, SPLIT]);
  await user.keyboard('{Enter}');
  await settle();
  expect(document.querySelector('.fields-content')!.firstElementChild).toContainElement(value_of(12));
  expect(swap_left).toHaveFocus();
  expect(status()).toHaveTextContent('Moved left');
});

test('the mouse moves no focus: a right-click opens the bar, and the Options popup, without it', async () => {
  const { user } = await open_fields();
  await user.pointer({ keys: '[MouseRight]', target: value_of(10).closest('.field-text')! });
  expect(bar('User')).toHaveClass('show');
  expect(within(bar('User')).getByRole('button', { name: 'Close menu' })).not.toHaveFocus();
  await user.click(within(bar('User')).getByRole('button', { name: 'Options' }));
  await advance(10);
  expect(screen.getByRole('dialog', { name: 'Field Options:' })).not.toHaveFocus();
});

test('a card deleted from the keyboard hands the focus to the card now in its place', async () => {
  backend.channel.answer('delete_field', null);
  const { user } = await open_fields();
  value_of(10).focus();
  menu_key(value_of(10));
  within(bar('User')).getByRole('button', { name: 'Delete' }).focus();
  await user.keyboard('{Enter}');
  await advance(10);
  expect(screen.getByRole('dialog', { name: 'Delete field?' })).toHaveFocus();
  backend.channel.answer('get_fields', [PASS, SPLIT]);
  await user.tab();
  await user.keyboard('{Enter}');
  await settle();
  await advance(0);
  expect(value_of(10)).toBeNull();
  expect(status()).toHaveTextContent('Field deleted');
  expect(value_of(12)).toHaveFocus();
});
