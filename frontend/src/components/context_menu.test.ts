import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { place_context_menus } from './context_menu';

// jsdom lays nothing out: a menu reports its size only while it is marked for measuring,
// which also proves the measuring happens under temp-show.
function menu(width: number, height: number): HTMLElement {
  const element = document.createElement('div');
  element.className = 'context-menu';
  element.getBoundingClientRect = () =>
    element.classList.contains('temp-show') ? ({ width, height } as DOMRect) : ({ width: 0, height: 0 } as DOMRect);
  return document.body.appendChild(element);
}

const position = (element: HTMLElement) => [
  element.style.getPropertyValue('--context-menu-x'),
  element.style.getPropertyValue('--context-menu-y'),
];

beforeEach(() => {
  window.innerWidth = 800;
  window.innerHeight = 600;
  document.body.appendChild(document.createElement('div')).className = 'sidebar-second';
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('context-menu placement', () => {
  // [pointer x, pointer y, menu width, menu height, expected x, expected y]
  test.each([
    ['inside the window', 100, 50, 150, 80, '100px', '50px'],
    ['ending exactly at the edges', 650, 520, 150, 80, '650px', '520px'],
    ['past the right edge', 700, 50, 150, 80, '650px', '50px'],
    ['past the bottom edge', 100, 590, 150, 80, '100px', '520px'],
    ['past both edges', 799, 599, 150, 80, '650px', '520px'],
    ['larger than the window', 10, 10, 900, 700, '-100px', '-100px'],
  ])('%s', (_case, x, y, width, height, want_x, want_y) => {
    const element = menu(width, height);
    place_context_menus({ clientX: x, clientY: y });
    expect(position(element)).toEqual([want_x, want_y]);
    expect(element).not.toHaveClass('temp-show');
  });

  test('places every menu, shown or not, by its own size', () => {
    const small = menu(100, 40);
    const shown = menu(300, 200);
    shown.classList.add('show');
    place_context_menus({ clientX: 600, clientY: 500 });
    expect(position(small)).toEqual(['600px', '500px']);
    expect(position(shown)).toEqual(['500px', '400px']);
    expect(shown).toHaveClass('show');
  });

  test('does nothing when no sidebar is drawn', () => {
    document.querySelector('.sidebar-second')!.remove();
    const element = menu(150, 80);
    place_context_menus({ clientX: 700, clientY: 590 });
    expect(position(element)).toEqual(['', '']);
  });
});
