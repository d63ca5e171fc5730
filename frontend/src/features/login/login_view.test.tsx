import { screen } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { advance, render_at, section, settle, use_fake_backend } from '../../testing/render';
import { LOCKED_TEXT, WELCOME_TEXT } from './login_view';

const backend = use_fake_backend();

function login_backend(exists: boolean) {
  return backend.channel
    .answer('resize_window_for_login', null)
    .answer('db_exists', exists)
    .answer('show_window', null)
    .answer('msg_box', null);
}

const password_input = () => screen.getByPlaceholderText('Pin or Password') as HTMLInputElement;

describe('start-up', () => {
  test('asks for the login size and the vault, then shows the window once', async () => {
    login_backend(true);
    render_at('/');
    await settle();
    await advance(5000);
    expect(backend.channel.names()).toEqual(['resize_window_for_login', 'db_exists', 'show_window']);
  });

  test('without a vault file, welcomes the user after the window is shown', async () => {
    login_backend(false);
    render_at('/');
    await settle();
    expect(backend.channel.names()).toEqual(['resize_window_for_login', 'db_exists', 'show_window', 'msg_box']);
    expect(backend.channel.calls('msg_box')).toEqual([{ text: WELCOME_TEXT, level: 'info' }]);
  });

  test('a failed db_exists shows no welcome', async () => {
    login_backend(true).fail('db_exists');
    render_at('/');
    await settle();
    expect(backend.channel.calls('msg_box')).toEqual([]);
  });

  test('draws the logo and a focused, masked password input with a fresh autocomplete name', () => {
    login_backend(true);
    render_at('/');
    expect(screen.getByAltText('Keldrin Logo')).toHaveClass('login', 'logo');
    const input = password_input();
    expect(input).toHaveClass('login', 'password-input');
    expect(input).toHaveAttribute('type', 'password');
    expect(input).toHaveFocus();
    expect(input.getAttribute('autocomplete')).toMatch(/^keldrin[0-9a-z]*$/);
  });
});

describe('Enter', () => {
  test('with a true answer loads the vault with the same text and opens the sidebar', async () => {
    login_backend(true)
      .answer('validate_password', true)
      .answer('load_db', null)
      .answer('resize_window_for_main', null)
      .answer('get_sidebar_data', []);
    const { user } = render_at('/');
    await settle();
    backend.channel.clear();
    await user.type(password_input(), 'hunter2{Enter}');
    await settle();
    expect(backend.channel.sent).toEqual([
      { cmd: 'validate_password', args: { password: 'hunter2' } },
      { cmd: 'load_db', args: { key: 'hunter2' } },
      { cmd: 'resize_window_for_main', args: {} },
      { cmd: 'get_sidebar_data', args: { search: '' } },
    ]);
    expect(window.location.pathname).toBe('/sidebar');
    expect(screen.queryByPlaceholderText('Pin or Password')).toBeNull();
  });

  test.each([
    [
      'the first entry',
      [section(1, 'Mail'), section(2, 'Bank')],
      'Unlocked, 2 sections',
      () => screen.getByRole('listitem', { name: 'Mail' }),
    ],
    ['Add, with no sections', [], 'Unlocked, 0 sections', () => document.querySelector('.sidebar-btn[title="Add"]')],
  ])('after unlocking, the sidebar takes the focus (%s) and says so', async (_case, sections, said, focused) => {
    login_backend(true)
      .answer('validate_password', true)
      .answer('load_db', null)
      .answer('resize_window_for_main', null)
      .answer('get_sidebar_data', sections);
    const { user } = render_at('/');
    await settle();
    await user.type(password_input(), 'hunter2{Enter}');
    await settle();
    await advance(0);
    expect(focused()).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent(said);
  });

  test('navigates even though load_db never answers', async () => {
    login_backend(true)
      .answer('validate_password', true)
      .hold('load_db')
      .answer('resize_window_for_main', null)
      .answer('get_sidebar_data', []);
    const { user } = render_at('/');
    await user.type(password_input(), 'x{Enter}');
    await settle();
    expect(window.location.pathname).toBe('/sidebar');
  });

  test('with a false answer warns, empties the input and keeps the focus there', async () => {
    login_backend(true).answer('validate_password', false);
    const { user } = render_at('/');
    await settle();
    await user.type(password_input(), 'wrong{Enter}');
    await settle();
    expect(backend.channel.calls('msg_box')).toEqual([{ text: 'Invalid Password', level: 'warning' }]);
    expect(password_input()).toHaveValue('');
    expect(password_input()).toHaveFocus();
    expect(window.location.pathname).toBe('/');
  });

  test('sends an empty password too, and every press sends its own check', async () => {
    login_backend(true).hold('validate_password');
    const { user } = render_at('/');
    await user.keyboard('{Enter}{Enter}');
    await settle();
    expect(backend.channel.calls('validate_password')).toEqual([{ password: '' }, { password: '' }]);
  });

  test('a failed check does nothing and keeps the text', async () => {
    login_backend(true).fail('validate_password');
    const { user } = render_at('/');
    await user.type(password_input(), 'abc{Enter}');
    await settle();
    expect(backend.channel.calls('msg_box')).toEqual([]);
    expect(password_input()).toHaveValue('abc');
  });
});

test('the password input takes the focus back when it loses it', async () => {
  login_backend(true);
  const { user } = render_at('/');
  await user.click(document.body);
  expect(password_input()).toHaveFocus();
});

test('the view says it is locked, and each time the window takes the focus, the input takes it anew', async () => {
  login_backend(true);
  render_at('/');
  await settle();
  const input = password_input();
  let focused = 0;
  input.addEventListener('focus', () => focused++);
  window.dispatchEvent(new FocusEvent('focus'));
  window.dispatchEvent(new FocusEvent('focus'));
  expect(focused).toBe(2);
  expect(input).toHaveFocus();
  expect(screen.getByRole('status')).toHaveTextContent(LOCKED_TEXT);
});
