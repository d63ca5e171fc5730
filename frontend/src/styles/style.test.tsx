import { afterEach, beforeEach, expect, test } from 'vitest';
import { FieldType } from '../lib/types';
import { field, render_at, section, settle, use_fake_backend } from '../testing/render';
import css from './style.css?raw';

// jsdom lays nothing out, but it applies the style sheet's rules to the markup the views draw:
// these tests check that the rules the page's look relies on reach the elements they are meant for.

const backend = use_fake_backend();
let sheet: HTMLStyleElement;

beforeEach(() => {
  sheet = document.head.appendChild(document.createElement('style'));
  sheet.textContent = css;
});

afterEach(() => sheet.remove());

const LONG_TITLE = 'A label far longer than the area its card stands in '.repeat(8);

async function open_fields() {
  backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', [section(3, 'Web')])
    .answer('get_fields', [field(1, FieldType.TEXT, LONG_TITLE), field(2, FieldType.NOTES, LONG_TITLE)]);
  const view = render_at('/fields/3');
  await settle();
  return view;
}

test('a card is never wider than its area, and its label is cut on one line with an ellipsis', async () => {
  await open_fields();
  const cards = document.querySelectorAll<HTMLElement>('.fields-content > .field-text');
  expect(cards).toHaveLength(2);
  for (const card of cards) {
    const style = getComputedStyle(card);
    // The card's border box at most fills the area: its content gets what the padding leaves.
    const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    expect(['', 'content-box']).toContain(style.boxSizing);
    expect(style.maxWidth).toBe(`calc(100% - ${padding}px)`);
    // A flex item is a block, so the label clips its own line and ends it in an ellipsis.
    expect(style.display).toBe('flex');
    const label = getComputedStyle(card.querySelector('.field-label')!);
    expect([label.width, label.whiteSpace, label.overflow, label.textOverflow]).toEqual([
      '100%',
      'nowrap',
      'hidden',
      'ellipsis',
    ]);
  }
});
