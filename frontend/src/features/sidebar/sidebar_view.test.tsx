import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { advance, render_at, section, settle, use_fake_backend } from '../../testing/render';
import { UPDATE_NOTICE } from './section_menus';
import cmake_lists from '../../../../CMakeLists.txt?raw';

const backend = use_fake_backend();
const MAIL = section(1, 'Mail');
const BANK = section(2, 'Bank');

function sidebar_backend(sections = [MAIL, BANK]) {
  return backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', sections)
    .answer('msg_box', null);
}

async function open_sidebar(path = '/sidebar') {
  const view = render_at(path);
  await settle();
  backend.channel.clear();
  return view;
}

const add_dialog = () => screen.getByRole('dialog', { name: 'Add Section' });
const name_dialog = () => screen.getByRole('dialog', { name: /^(Duplicate|Rename) Section$/ });
const delete_dialog = () => screen.getByRole('dialog', { name: 'Delete Section' });
const options_menu = () => document.querySelector<HTMLElement>('.context-menu.x-correction')!;
const section_menu = () => document.querySelector<HTMLElement>('.sidebar > .context-menu')!;
const entry = (title: string) => screen.getByText(title).closest('.sidebar-item') as HTMLElement;
const titles = () => [...document.querySelectorAll('.item-title')].map((p) => p.textContent);
const in_dialog = (dialog: HTMLElement, name: string) => within(dialog).getByRole('button', { name });

describe('start-up', () => {
  test('asks for the main size, then lists every section in the order answered', async () => {
    sidebar_backend([BANK, MAIL]);
    render_at('/sidebar');
    await settle();
    expect(backend.channel.sent).toEqual([
      { cmd: 'resize_window_for_main', args: {} },
      { cmd: 'get_sidebar_data', args: { search: '' } },
      { cmd: 'show_window', args: {} },
    ]);
    expect(titles()).toEqual([' Bank', ' Mail']);
    expect(entry('Bank')).toHaveAttribute('data-id', '2');
    expect(document.querySelector('.fa-file-pen')).toBeNull();
    const dialogs = screen.getAllByRole('dialog');
    expect(dialogs.map((dialog) => [dialog.className, dialog.getAttribute('aria-label')])).toEqual([
      ['add-section-wrapper never-shown', 'Add Section'],
      ['add-section-wrapper never-shown', 'Duplicate Section'],
      ['add-section-wrapper never-shown', 'Delete Section'],
    ]);
    for (const dialog of dialogs) expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(in_dialog(add_dialog(), 'Add')).toBeDisabled();
    expect(in_dialog(name_dialog(), 'Duplicate')).toBeDisabled();
    expect(screen.getByRole('heading', { name: 'Keldrin' })).toHaveClass('title');
  });
});

describe('search', () => {
  test('the Search button shows and hides the search box', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    const input = screen.getByPlaceholderText('Search');
    await user.click(screen.getByTitle('Search'));
    expect(input).toHaveClass('search-input', 'show');
    expect(input.parentElement).toHaveClass('search-input-wrapper', 'show');
    await user.click(screen.getByTitle('Search'));
    expect(input).not.toHaveClass('show');
    expect(input.parentElement).not.toHaveClass('show');
  });

  test('each change asks again, and the answer that arrives last is shown', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    backend.channel.hold('get_sidebar_data');
    await user.type(screen.getByPlaceholderText('Search'), 'ba');
    const [first, second] = backend.channel.take_held('get_sidebar_data');
    expect([first!.args, second!.args]).toEqual([{ search: 'b' }, { search: 'ba' }]);
    second!.resolve([BANK]);
    await settle();
    first!.resolve([MAIL, BANK]);
    await settle();
    expect(titles()).toEqual([' Mail', ' Bank']);
  });

  test('a hidden search still filters the refresh after a change', async () => {
    sidebar_backend().answer('is_valid_section_name', true).answer('add_new_section', null);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Search'));
    await user.type(screen.getByPlaceholderText('Search'), 'm');
    await user.click(screen.getByTitle('Search'));
    await user.click(screen.getByTitle('Add'));
    await user.type(within(add_dialog()).getByPlaceholderText('New name'), 'N');
    await settle();
    await user.click(in_dialog(add_dialog(), 'Add'));
    backend.channel.clear();
    await advance(1000);
    expect(backend.channel.sent).toEqual([{ cmd: 'get_sidebar_data', args: { search: 'm' } }]);
  });
});

describe('Options menu', () => {
  test('opens 100 ms after the click; an entry clicked within the reset block leaves it open', async () => {
    sidebar_backend().answer('open', null);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Options'));
    expect(options_menu()).not.toHaveClass('show');
    await advance(99);
    expect(options_menu()).not.toHaveClass('show');
    await advance(1);
    expect(options_menu()).toHaveClass('context-menu', 'x-correction', 'show');

    await user.click(screen.getByText('Check for Update'));
    expect(backend.channel.calls('msg_box')).toEqual([{ text: UPDATE_NOTICE, level: 'info' }]);
    expect(options_menu()).toHaveClass('show');

    await advance(1000);
    await user.click(screen.getByText('Website'));
    expect(backend.channel.calls('open')).toEqual([{ link: 'https://keldrin.app' }]);
    expect(options_menu()).not.toHaveClass('show');
  });

  test("the update notice quotes the web address and the CMake project's version", () => {
    const notice = /^(.*) The current version is (.*)\.$/.exec(UPDATE_NOTICE);
    expect(notice?.[1]).toBe(
      'This program is currently in early BETA testing. Some features, including the update check, are not yet ' +
        'available. For more information, please visit https://keldrin.app.',
    );
    expect(notice?.[2]).toMatch(/^\d+\.\d+\.\d+$/);
    expect(cmake_lists).toContain(`project(keldrin VERSION ${notice?.[2]} `);
  });

  test('a click on Options while shown closes it unless the reset is blocked', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Options'));
    await advance(100);
    await user.click(screen.getByTitle('Options'));
    expect(options_menu()).toHaveClass('show');
    await advance(1000);
    await user.click(screen.getByTitle('Options'));
    expect(options_menu()).not.toHaveClass('show');
    await advance(1000);
    expect(options_menu()).not.toHaveClass('show');
  });
});

describe('section menu and name dialogs', () => {
  test('right-clicking another entry while the menu is shown closes it but chooses that entry', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    await user.pointer({ keys: '[MouseRight]', target: entry('Mail') });
    await advance(100);
    expect(section_menu()).toHaveClass('show');
    await advance(1000);
    await user.pointer({ keys: '[MouseRight]', target: entry('Bank') });
    await advance(100);
    expect(section_menu()).not.toHaveClass('show');
    await user.pointer({ keys: '[MouseRight]', target: entry('Bank') });
    await advance(100);
    expect(section_menu()).toHaveClass('show');
    await user.click(within(section_menu()).getByText('Duplicate'));
    expect(section_menu()).not.toHaveClass('show');
    expect(within(name_dialog()).getByPlaceholderText('New name')).toHaveValue('Bank');
  });

  test.each([
    ['Rename', 'rename_section', { sectionId: 2, newName: 'Bank' }],
    ['Duplicate', 'duplicate_section', { sectionId: 2, duplicationName: 'Bank' }],
  ])('%s fills in the title and sends it unchanged when confirmed at once', async (word, cmd, args) => {
    sidebar_backend().answer(cmd, null);
    const { user } = await open_sidebar();
    await user.pointer({ keys: '[MouseRight]', target: entry('Bank') });
    await advance(100);
    await user.click(within(section_menu()).getByText(word));
    const dialog = name_dialog();
    const input = within(dialog).getByPlaceholderText('New name');
    expect(dialog).toHaveClass('show');
    expect(within(dialog).getByRole('heading')).toHaveTextContent(`${word} Section`);
    expect(input).toHaveValue('Bank');
    expect(in_dialog(dialog, word)).toBeEnabled();
    await advance(100);
    expect(input).toHaveFocus();

    await user.click(in_dialog(dialog, word));
    expect(backend.channel.sent).toEqual([{ cmd, args }]);
    expect(dialog).not.toHaveClass('show');
    // It fades out under the title it was opened with.
    expect(within(dialog).getByRole('heading')).toHaveTextContent(`${word} Section`);
    expect(input).toHaveValue('');
    await advance(999);
    expect(backend.channel.calls('get_sidebar_data')).toEqual([]);
    await advance(1);
    expect(backend.channel.calls('get_sidebar_data')).toEqual([{ search: '' }]);
  });

  test('only names the backend accepts reach the input, and Enter adds the accepted name', async () => {
    sidebar_backend()
      .answer_with('is_valid_section_name', (args) => !String(args.input).includes('#'))
      .answer('add_new_section', null);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    expect(add_dialog()).toHaveClass('show');
    const input = within(add_dialog()).getByPlaceholderText('New name');
    await advance(100);
    expect(input).toHaveFocus();

    await user.keyboard('N');
    await settle();
    await user.keyboard('#');
    await settle();
    expect(backend.channel.calls('is_valid_section_name')).toEqual([
      { input: 'N', bypassMinLen: true },
      { input: 'N#', bypassMinLen: true },
    ]);
    expect(input).toHaveValue('N');
    expect(in_dialog(add_dialog(), 'Add')).toBeEnabled();

    await user.keyboard('{Enter}');
    expect(backend.channel.calls('add_new_section')).toEqual([{ sectionName: 'N' }]);
    expect(add_dialog()).not.toHaveClass('show');
    expect(input).toHaveValue('');
    await advance(1000);
    expect(backend.channel.calls('get_sidebar_data')).toEqual([{ search: '' }]);
  });

  test('Enter with an empty name does nothing', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    await advance(100);
    await user.keyboard('{Enter}');
    await advance(1000);
    expect(add_dialog()).toHaveClass('show');
    expect(backend.channel.sent).toEqual([]);
  });

  test.each([
    ['Escape', async (user: ReturnType<typeof render_at>['user']) => user.keyboard('{Escape}')],
    ['Cancel', async (user: ReturnType<typeof render_at>['user']) => user.click(in_dialog(add_dialog(), 'Cancel'))],
  ])('%s hides the dialog and forgets the name', async (_how, close) => {
    sidebar_backend().answer('is_valid_section_name', true);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    await advance(100);
    await user.keyboard('N');
    await settle();
    await close(user);
    expect(add_dialog()).not.toHaveClass('show');
    expect(within(add_dialog()).getByPlaceholderText('New name')).toHaveValue('');
    expect(backend.channel.names()).toEqual(['is_valid_section_name']);
  });

  test('keys typed before the answers come are each taken or refused, in the order typed', async () => {
    sidebar_backend().hold('is_valid_section_name').answer('add_new_section', null);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    await advance(100);
    const input = within(add_dialog()).getByPlaceholderText('New name');
    await user.keyboard('Ke#ys{Enter}');
    expect(input).toHaveValue('Ke#ys');
    expect(backend.channel.calls('add_new_section')).toEqual([]);

    // One question at a time, each on the text the answers before it left.
    for (let answered = 0; answered < 5; answered += 1) {
      const [held] = backend.channel.take_held('is_valid_section_name');
      held!.resolve(!String(held!.args.input).includes('#'));
      await settle();
    }
    expect(backend.channel.calls('is_valid_section_name').map((args) => args.input)).toEqual([
      'K',
      'Ke',
      'Ke#',
      'Key',
      'Keys',
    ]);
    expect(backend.channel.calls('add_new_section')).toEqual([{ sectionName: 'Keys' }]);
    expect(add_dialog()).not.toHaveClass('show');
    expect(input).toHaveValue('');
  });

  test('a key typed right after a refusal comes, before the view is drawn again, is not lost', async () => {
    sidebar_backend().hold('is_valid_section_name');
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    await advance(100);
    const input = within(add_dialog()).getByPlaceholderText('New name');
    await user.keyboard('a#');
    const answer = async (valid: boolean) => {
      const [held] = backend.channel.take_held('is_valid_section_name');
      held!.resolve(valid);
      await Promise.resolve();
      await Promise.resolve();
    };
    await answer(true);
    await answer(false);
    // The next key's change comes straight after the refusal's answer.
    fireEvent.change(input, { target: { value: (input as HTMLInputElement).value + 'b' } });
    await answer(true);
    await settle();
    expect(backend.channel.calls('is_valid_section_name').map((args) => args.input)).toEqual(['a', 'a#', 'ab']);
    expect(input).toHaveValue('ab');
  });

  test('a click in the dialog layer moves the focus to the name input and does not close it', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Add'));
    await user.click(add_dialog());
    expect(within(add_dialog()).getByPlaceholderText('New name')).toHaveFocus();
    expect(add_dialog()).toHaveClass('show');
  });
});

describe('Delete Section dialog', () => {
  test('takes the focus, ignores Enter, hides on Escape, and deletes with a refresh', async () => {
    sidebar_backend().answer('delete_section', null);
    const { user } = await open_sidebar();
    const open_delete = async () => {
      await user.pointer({ keys: '[MouseRight]', target: entry('Mail') });
      await advance(100);
      await user.click(within(section_menu()).getByText('Delete'));
    };
    await open_delete();
    expect(delete_dialog()).toHaveClass('show');
    await advance(100);
    expect(delete_dialog()).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(delete_dialog()).toHaveClass('show');
    await user.keyboard('{Escape}');
    expect(delete_dialog()).not.toHaveClass('show');

    await advance(1000);
    await open_delete();
    await user.click(in_dialog(delete_dialog(), 'Delete'));
    expect(delete_dialog()).not.toHaveClass('show');
    expect(backend.channel.sent).toEqual([{ cmd: 'delete_section', args: { sectionId: 1 } }]);
    await advance(1000);
    expect(backend.channel.calls('get_sidebar_data')).toEqual([{ search: '' }]);
  });

  test.each([
    ['the open section returns to /sidebar at once', 'Mail', '/sidebar', 1],
    ['another section keeps the fields view and refreshes later', 'Bank', '/fields/1', 2],
  ])('deleting %s', async (_case, title, path, section_id) => {
    sidebar_backend().answer('get_fields', []).answer('delete_section', null);
    const { user } = await open_sidebar('/fields/1');
    await user.pointer({ keys: '[MouseRight]', target: entry(title) });
    await advance(100);
    await user.click(within(section_menu()).getByText('Delete'));
    await user.click(in_dialog(delete_dialog(), 'Delete'));
    await settle();
    expect(window.location.pathname).toBe(path);
    await advance(1000);
    expect(backend.channel.sent).toEqual([
      { cmd: 'delete_section', args: { sectionId: section_id } },
      path === '/sidebar'
        ? { cmd: 'resize_window_for_main', args: {} }
        : { cmd: 'get_sidebar_data', args: { search: '' } },
      ...(path === '/sidebar' ? [{ cmd: 'get_sidebar_data', args: { search: '' } }] : []),
    ]);
  });
});

describe('icon bar', () => {
  test('Logout sends logout and returns to the login view', async () => {
    sidebar_backend().hold('logout').answer('resize_window_for_login', null).answer('db_exists', true);
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Logout'));
    await settle();
    expect(backend.channel.names()).toEqual(['logout', 'resize_window_for_login', 'db_exists']);
    expect(window.location.pathname).toBe('/');
    expect(screen.getByPlaceholderText('Pin or Password')).toBeInTheDocument();
  });

  test('Settings announces that it is coming soon', async () => {
    sidebar_backend();
    const { user } = await open_sidebar();
    await user.click(screen.getByTitle('Settings'));
    expect(backend.channel.sent).toEqual([{ cmd: 'msg_box', args: { text: 'Coming soon ...', level: 'info' } }]);
  });

  test('the hover light follows the pointer in whole pixels', async () => {
    sidebar_backend();
    await open_sidebar();
    const button = screen.getByTitle('Search');
    button.getBoundingClientRect = () => ({ left: 10, top: 20 }) as DOMRect;
    fireEvent.mouseMove(button, { clientX: 22.5, clientY: 30.4 });
    expect(button.style.getPropertyValue('--mouse-x')).toBe('13px');
    expect(button.style.getPropertyValue('--mouse-y')).toBe('10px');
  });
});

describe('opening sections', () => {
  test('marks only the open section, and opening it again rebuilds the view', async () => {
    sidebar_backend().answer('get_fields', []);
    const { user } = await open_sidebar();
    await user.click(entry('Bank'));
    await settle();
    expect(window.location.pathname).toBe('/fields/2');
    expect(entry('Bank').querySelector('.fa-file-pen')).not.toBeNull();
    expect(entry('Mail').querySelector('.fa-file-pen')).toBeNull();

    await user.click(screen.getByTitle('Search'));
    await user.type(screen.getByPlaceholderText('Search'), 'b');
    await settle();
    backend.channel.clear();
    await user.click(entry('Bank'));
    await settle();
    expect(screen.getByPlaceholderText('Search')).toHaveValue('');
    expect(screen.getByPlaceholderText('Search')).not.toHaveClass('show');
    expect(backend.channel.names()).toEqual(['resize_window_for_main', 'get_sidebar_data', 'get_fields']);
  });
});
