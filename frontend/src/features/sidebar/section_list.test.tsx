import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { expect, test, vi } from 'vitest';
import { section } from '../../testing/render';
import type { SidebarSection } from '../../lib/types';
import { ENTRY_SIZE_GUESS, SectionList } from './section_list';

// The windowed list on its own. jsdom lays nothing out: every entry keeps the guessed height, and
// the scroller's viewport is 700 px (testing/layout.ts), so ten entries fit in it.

const SECTIONS = Array.from({ length: 2000 }, (_, i) => section(i, `Section ${String(i + 1).padStart(4, '0')}`));
const PER_PAGE = Math.floor(700 / ENTRY_SIZE_GUESS);

function draw(sections: SidebarSection[] = SECTIONS, open_section?: number) {
  const on_open = vi.fn();
  const view = render(
    <SectionList sections={sections} open_section={open_section} on_open={on_open} on_menu={() => {}} />,
  );
  return { ...view, on_open, list: screen.getByRole('list', { name: 'Sections' }) };
}

const drawn = () => screen.queryAllByRole('listitem');
const places = () => drawn().map((entry) => Number(entry.getAttribute('aria-posinset')));
const focused = () => document.activeElement?.getAttribute('aria-label');

function scroll_to(list: HTMLElement, top: number) {
  list.scrollTop = top;
  fireEvent.scroll(list);
}

test('only the entries in and near the viewport are in the page, in a scroller as tall as all of them', () => {
  const { list } = draw(SECTIONS, 5);
  const first = places();
  expect(first[0]).toBe(1);
  expect(first.length).toBeGreaterThanOrEqual(PER_PAGE);
  expect(first.length).toBeLessThan(40);
  // Each entry stands at its own place, and tells its place in the whole list.
  expect(list.querySelector('.sidebar-items-size')).toHaveStyle({ height: `${2000 * ENTRY_SIZE_GUESS}px` });
  const third = drawn()[2]!;
  expect(third).toHaveStyle({ top: `${2 * ENTRY_SIZE_GUESS}px` });
  expect(third).toHaveAttribute('aria-setsize', '2000');
  expect(third).toHaveAttribute('aria-posinset', '3');
  expect(screen.getByRole('listitem', { name: 'Section 0006' })).toHaveAttribute('aria-current', 'page');

  act(() => scroll_to(list, 1000 * ENTRY_SIZE_GUESS));
  const middle = places();
  // The tab stop (the open entry) stays drawn; the rest are around the 1,001st.
  expect(middle[0]).toBe(6);
  expect(middle.slice(1).every((place) => place > 980 && place < 1030)).toBe(true);
  expect(middle).toContain(1001);
  expect(drawn().length).toBeLessThan(40);
});

test('arrows, Home, End, PageUp and PageDown move the focus through every entry, drawn or not, scrolling to it', async () => {
  const { list } = draw();
  const user = userEvent.setup();
  await user.tab();
  expect(focused()).toBe('Section 0001');
  const cases: [string, string, number][] = [
    ['{End}', 'Section 2000', 2000],
    ['{ArrowDown}', 'Section 2000', 2000],
    ['{PageUp}', `Section ${2000 - PER_PAGE}`, 2000 - PER_PAGE],
    ['{Home}', 'Section 0001', 1],
    ['{ArrowUp}', 'Section 0001', 1],
    ['{PageDown}', `Section 00${String(1 + PER_PAGE).padStart(2, '0')}`, 1 + PER_PAGE],
    ['{ArrowDown}', `Section 00${String(2 + PER_PAGE).padStart(2, '0')}`, 2 + PER_PAGE],
  ];
  for (const [key, name, place] of cases) {
    await user.keyboard(key);
    expect(focused(), key).toBe(name);
    // In view: the viewport holds the whole entry.
    const top = (place - 1) * ENTRY_SIZE_GUESS;
    expect(list.scrollTop, key).toBeLessThanOrEqual(top);
    expect(list.scrollTop + 700, key).toBeGreaterThanOrEqual(top + ENTRY_SIZE_GUESS);
    // The focused entry is the one tab stop.
    expect(drawn().filter((entry) => entry.tabIndex === 0)).toEqual([document.activeElement]);
  }
});

test('the focused entry stays in the page while the list is scrolled away from it', async () => {
  const { list } = draw();
  const user = userEvent.setup();
  await user.tab();
  act(() => scroll_to(list, 1500 * ENTRY_SIZE_GUESS));
  expect(focused()).toBe('Section 0001');
  await user.keyboard('{ArrowDown}');
  expect(focused()).toBe('Section 0002');
  expect(list.scrollTop).toBe(ENTRY_SIZE_GUESS);
});

test('typed letters go to the next entry starting with them; a letter typed again steps on', async () => {
  const fruit = ['Apple', 'banana', 'Blueberry', 'Cherry', 'Bread', ' apricot'].map((title, i) => section(i, title));
  const { on_open } = draw(fruit);
  const user = userEvent.setup();
  await user.tab();
  const cases: [string, string][] = [
    ['b', 'banana'],
    ['b', 'Blueberry'],
    ['b', 'Bread'],
    ['b', 'banana'],
    ['x', 'banana'],
  ];
  for (const [key, name] of cases) {
    await user.keyboard(key);
    expect(focused(), key).toBe(name);
  }
  // Letters typed quickly make a prefix, which may still match the entry focused.
  await new Promise((resolve) => setTimeout(resolve, 800));
  await user.keyboard('ap');
  expect(focused()).toBe(' apricot');
  await new Promise((resolve) => setTimeout(resolve, 800));
  await user.keyboard('br');
  expect(focused()).toBe('Bread');
  // A Space while typing belongs to the prefix; alone it opens the entry.
  await user.keyboard(' ');
  expect(on_open).not.toHaveBeenCalled();
  await new Promise((resolve) => setTimeout(resolve, 800));
  await user.keyboard(' ');
  expect(on_open).toHaveBeenCalledWith(4, true);
});
