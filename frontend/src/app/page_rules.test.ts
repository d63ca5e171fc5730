import { fireEvent } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { RESET_CONTEXT_MENUS } from '../components/context_menu';
import { install_page_rules } from './page_rules';

let remove_rules: () => void;
let input: HTMLInputElement;
let textarea: HTMLTextAreaElement;
let div: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  remove_rules = install_page_rules();
  input = document.body.appendChild(document.createElement('input'));
  textarea = document.body.appendChild(document.createElement('textarea'));
  div = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  remove_rules();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

type Target = 'input' | 'textarea' | 'div';
const target_of = (name: Target) => ({ input, textarea, div })[name];

// [combo, target, suppressed]
const KEY_CASES: [string, Target, boolean][] = [
  ['Ctrl+c', 'div', false],
  ['Ctrl+v', 'input', false],
  ['Ctrl+x', 'input', false],
  ['Ctrl+C', 'input', true],
  ['Ctrl+Shift+V', 'input', true],
  ['Ctrl+Shift+V', 'textarea', false],
  ['Ctrl+a', 'input', false],
  ['Ctrl+a', 'textarea', false],
  ['Ctrl+a', 'div', true],
  ['Ctrl+z', 'input', true],
  ['Ctrl+z', 'textarea', false],
  ['Ctrl+r', 'div', true],
  ['Ctrl+f', 'input', true],
  ['Meta+c', 'input', true],
  ['Meta+a', 'input', true],
  ['Meta+z', 'textarea', false],
  ['Ctrl+Meta+c', 'input', true],
  ['Alt+ArrowLeft', 'div', true],
  ['Alt+a', 'textarea', true],
  ['Ctrl+Alt+q', 'textarea', true],
  ['Ctrl+Alt+e', 'input', true],
  ['F1', 'div', true],
  ['F5', 'input', true],
  ['F12', 'textarea', true],
  ['F13', 'div', false],
  ['a', 'input', false],
  ['Enter', 'input', false],
  ['Shift+A', 'textarea', false],
];

describe('key rules', () => {
  test.each(KEY_CASES)('%s in %s: suppressed %s', (combo, target, suppressed) => {
    const parts = combo.split('+');
    const key = parts.pop()!;
    const not_prevented = fireEvent.keyDown(target_of(target), {
      key,
      ctrlKey: parts.includes('Ctrl'),
      metaKey: parts.includes('Meta'),
      altKey: parts.includes('Alt'),
      shiftKey: parts.includes('Shift'),
    });
    expect(!not_prevented).toBe(suppressed);
  });
});

describe('mouse rules', () => {
  test('the web view never opens its own menu', () => {
    expect(fireEvent.contextMenu(div)).toBe(false);
    expect(fireEvent.contextMenu(input)).toBe(false);
  });

  test('images cannot be dragged; other elements keep their default', () => {
    const img = document.body.appendChild(document.createElement('img'));
    expect(fireEvent.dragStart(img)).toBe(false);
    expect(fireEvent.dragStart(div)).toBe(true);
  });
});

describe('context-menu reset', () => {
  let resets: number;
  const count = () => resets++;
  beforeEach(() => {
    resets = 0;
    window.addEventListener(RESET_CONTEXT_MENUS, count);
  });
  afterEach(() => window.removeEventListener(RESET_CONTEXT_MENUS, count));

  test.each([
    ['click', () => fireEvent.click(div)],
    ['contextmenu', () => fireEvent.contextMenu(div)],
    ['blur', () => fireEvent.blur(window)],
    ['scroll', () => fireEvent.scroll(window)],
  ])('%s dispatches at once', (_name, trigger) => {
    trigger();
    expect(resets).toBe(1);
  });

  test('is blocked for 1000 ms after a dispatch, and the block is not lengthened', () => {
    fireEvent.click(div);
    vi.advanceTimersByTime(600);
    fireEvent.contextMenu(div);
    vi.advanceTimersByTime(399);
    fireEvent.scroll(window);
    expect(resets).toBe(1);
    vi.advanceTimersByTime(1);
    fireEvent.blur(window);
    expect(resets).toBe(2);
    fireEvent.click(div);
    expect(resets).toBe(2);
  });

  test('element blur and scroll do not reach the window listener', () => {
    fireEvent.blur(input);
    fireEvent.scroll(div);
    expect(resets).toBe(0);
  });

  test('removing the rules stops the resets and the key rules', () => {
    remove_rules();
    fireEvent.click(div);
    expect(resets).toBe(0);
    expect(fireEvent.keyDown(div, { key: 'F5' })).toBe(true);
    remove_rules = install_page_rules();
  });
});
