import { fireEvent, screen, within } from '@testing-library/react';
import { expect, test } from 'vitest';
import { advance, render_at, section, settle, use_fake_backend } from '../../testing/render';

// The sidebar by keyboard alone, as a screen reader finds it: roles, names and states, where the
// focus goes, and what the status region says.

const backend = use_fake_backend();
const MAIL = section(1, 'Mail');
const BANK = section(2, 'Bank');
const WORK = section(3, 'Work');

async function open_sidebar(path = '/sidebar') {
  backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', [MAIL, BANK, WORK])
    .answer('get_fields', []);
  const view = render_at(path);
  await settle();
  return view;
}

const option = (name: string) => screen.getByRole('listitem', { name });
const status = () => screen.getByRole('status');
const section_menu = () => screen.getByRole('menu', { name: /^Section / });

test('the list is one tab stop of entries named by their titles; arrows move, Enter opens and the new view focuses that entry', async () => {
  const { user } = await open_sidebar('/fields/2');
  expect(status()).toHaveTextContent('Section Bank');
  const list = screen.getByRole('list', { name: 'Sections' });
  // The open one is current, and no entry has a selection state to be read as "not selected".
  expect(
    within(list)
      .getAllByRole('listitem')
      .map((entry) => [entry.getAttribute('aria-current'), entry.hasAttribute('aria-selected')]),
  ).toEqual([
    [null, false],
    ['page', false],
    [null, false],
  ]);
  // The icon bar (Search, Add, Logout, Settings), Options, the search box (hidden by the style
  // sheet, which these tests do not load), then the open section's entry: the list's one stop.
  for (let stop = 0; stop < 7; stop++) await user.tab();
  expect(option('Bank')).toHaveFocus();
  await user.keyboard('{ArrowDown}');
  expect(option('Work')).toHaveFocus();
  await user.keyboard('{ArrowDown}');
  expect(option('Work')).toHaveFocus();
  await user.keyboard('{Home}');
  expect(option('Mail')).toHaveFocus();
  expect(
    within(list)
      .getAllByRole('listitem')
      .map((entry) => entry.tabIndex),
  ).toEqual([0, -1, -1]);
  // Shift+Tab leaves the list at once, Tab comes back to the entry last focused.
  await user.tab({ shift: true });
  expect(screen.getByRole('textbox', { name: 'Search sections' })).toHaveFocus();
  await user.tab();
  expect(option('Mail')).toHaveFocus();

  await user.keyboard('{Enter}');
  await settle();
  expect(window.location.pathname).toBe('/fields/1');
  expect(option('Mail')).toHaveFocus();
  expect(option('Mail')).toHaveAttribute('aria-current', 'page');
  expect(status()).toHaveTextContent('Section Mail');
});

test.each([
  ['the Menu key', (entry: HTMLElement) => fireEvent.keyDown(entry, { key: 'ContextMenu' })],
  ['Shift+F10', (entry: HTMLElement) => fireEvent.keyDown(entry, { key: 'F10', shiftKey: true })],
])(
  '%s opens the section menu on its first entry; arrows go round it, Escape gives the focus back',
  async (_key, press) => {
    const { user } = await open_sidebar();
    option('Bank').focus();
    press(option('Bank'));
    await advance(100);
    expect(section_menu()).toHaveAccessibleName('Section Bank');
    expect(section_menu()).toHaveClass('show');
    const [duplicate, rename, remove] = within(section_menu()).getAllByRole('menuitem');
    expect(duplicate).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(rename).toHaveFocus();
    await user.keyboard('{ArrowUp}{ArrowUp}');
    expect(remove).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(section_menu()).not.toHaveClass('show');
    await advance(0);
    expect(option('Bank')).toHaveFocus();
  },
);

test('a menu entry opens its dialog, which keeps Tab inside and on Escape gives the focus back to the section', async () => {
  backend.channel.answer('is_valid_section_name', true);
  const { user } = await open_sidebar();
  option('Work').focus();
  fireEvent.keyDown(option('Work'), { key: 'ContextMenu' });
  await advance(100);
  await user.keyboard('{ArrowDown}{Enter}');
  const dialog = screen.getByRole('dialog', { name: 'Rename Section' });
  await advance(100);
  const input = within(dialog).getByRole('textbox');
  expect(input).toHaveFocus();
  expect(input).toHaveValue('Work');
  await user.tab();
  expect(within(dialog).getByRole('button', { name: 'Rename' })).toHaveFocus();
  await user.tab();
  await user.tab();
  expect(input).toHaveFocus();
  await user.tab({ shift: true });
  expect(dialog).toHaveFocus();
  await user.tab({ shift: true });
  expect(within(dialog).getByRole('button', { name: 'Cancel' })).toHaveFocus();
  await user.keyboard('{Escape}');
  expect(dialog).not.toHaveClass('show');
  await advance(0);
  expect(option('Work')).toHaveFocus();
});

test('F2 renames and Delete deletes the focused section; Cancel by keyboard gives the focus back', async () => {
  const { user } = await open_sidebar();
  option('Mail').focus();
  await user.keyboard('{F2}');
  expect(screen.getByRole('dialog', { name: 'Rename Section' })).toHaveClass('show');
  expect(within(screen.getByRole('dialog', { name: 'Rename Section' })).getByRole('textbox')).toHaveValue('Mail');
  await user.keyboard('{Escape}');
  await advance(0);
  expect(option('Mail')).toHaveFocus();

  await user.keyboard('{Delete}');
  const dialog = screen.getByRole('dialog', { name: 'Delete Section' });
  await advance(100);
  expect(dialog).toHaveFocus();
  await user.tab();
  await user.tab();
  await user.keyboard('{Enter}');
  expect(dialog).not.toHaveClass('show');
  await advance(0);
  expect(option('Mail')).toHaveFocus();
});

test('Options says whether its menu is open; from the keyboard the menu takes the focus and gives it back', async () => {
  const { user } = await open_sidebar();
  const options = screen.getByRole('button', { name: 'Options' });
  expect(options).toHaveAttribute('aria-expanded', 'false');
  options.focus();
  await user.keyboard('{Enter}');
  await advance(100);
  expect(options).toHaveAttribute('aria-expanded', 'true');
  expect(screen.getByRole('menuitem', { name: 'Check for Update' })).toHaveFocus();
  await user.keyboard('{Tab}');
  expect(options).toHaveAttribute('aria-expanded', 'false');
  await advance(0);
  expect(options).toHaveFocus();
});

test('the mouse moves no focus: a right-clicked section opens its menu where the focus is', async () => {
  const { user } = await open_sidebar();
  await user.pointer({ keys: '[MouseRight]', target: option('Bank') });
  await advance(100);
  expect(section_menu()).toHaveClass('show');
  expect(within(section_menu()).getByRole('menuitem', { name: 'Duplicate' })).not.toHaveFocus();
  await user.click(screen.getByTitle('Add'));
  await advance(100);
  await user.click(within(screen.getByRole('dialog', { name: 'Add Section' })).getByRole('button', { name: 'Cancel' }));
  expect(screen.getByTitle('Add')).not.toHaveFocus();
});

test('Search from the keyboard opens the search box with the focus in it; a search tells how many it found', async () => {
  const { user } = await open_sidebar();
  const search = screen.getByTitle('Search');
  expect(search).toHaveAttribute('aria-expanded', 'false');
  search.focus();
  await user.keyboard('{Enter}');
  expect(search).toHaveAttribute('aria-expanded', 'true');
  await advance(100);
  const input = screen.getByRole('textbox', { name: 'Search sections' });
  expect(input).toHaveFocus();
  backend.channel.answer('get_sidebar_data', [BANK]);
  await user.keyboard('b');
  await settle();
  expect(status()).toHaveTextContent('1 section found');
  backend.channel.answer('get_sidebar_data', []);
  await user.keyboard('q');
  await settle();
  expect(status()).toHaveTextContent('0 sections found');
});

test.each([
  ['the next entry', 'Bank', [MAIL, WORK], 'Work'],
  ['the entry before, for the last one', 'Work', [MAIL, BANK], 'Bank'],
])(
  'a section deleted from the keyboard hands the focus to its neighbour: %s',
  async (_case, deleted, remaining, neighbour) => {
    backend.channel.answer('delete_section', null);
    const { user } = await open_sidebar();
    option(deleted).focus();
    await user.keyboard('{Delete}');
    await advance(100);
    // The prompt's visible text stays its title; a reader hears which section it deletes.
    const prompt = screen.getByRole('dialog', { name: 'Delete Section' });
    expect(prompt).toHaveAccessibleDescription('Section ' + deleted);
    await user.tab();
    expect(within(prompt).getByRole('button', { name: 'Delete' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(status()).toHaveTextContent(`Section ${deleted} deleted`);
    // At once, and never back to the entry that goes (the dialog's own focus return).
    expect(option(neighbour)).toHaveFocus();
    await advance(0);
    expect(option(neighbour)).toHaveFocus();
    backend.channel.answer('get_sidebar_data', remaining);
    await advance(1000);
    expect(option(neighbour)).toHaveFocus();
  },
);

test('deleting the open section from the keyboard focuses its neighbour in the fresh list', async () => {
  backend.channel.answer('delete_section', null);
  const { user } = await open_sidebar('/fields/2');
  option('Bank').focus();
  await user.keyboard('{Delete}');
  await advance(100);
  await user.tab();
  backend.channel.answer('get_sidebar_data', [MAIL, WORK]);
  await user.keyboard('{Enter}');
  await settle();
  expect(window.location.pathname).toBe('/sidebar');
  expect(option('Work')).toHaveFocus();
});
