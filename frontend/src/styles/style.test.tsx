import { within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { FieldType } from '../lib/types';
import { advance, field, render_at, section, settle, use_fake_backend } from '../testing/render';
import css from './style.css?inline';

// jsdom lays nothing out, but it applies the style sheet's rules to the markup the views draw:
// these tests check that the rules the page's look relies on reach the elements they are meant for.
// `?inline` gives the sheet with every file it imports in its place.

const backend = use_fake_backend();
let sheet: HTMLStyleElement;

beforeEach(() => {
  sheet = document.head.appendChild(document.createElement('style'));
  sheet.textContent = css;
});

afterEach(() => sheet.remove());

const LONG_TITLE = 'A label far longer than the area its card stands in '.repeat(8);

async function open_sidebar() {
  backend.channel
    .answer('resize_window_for_main', null)
    .answer('show_window', null)
    .answer('get_sidebar_data', [section(3, 'Web')]);
  const view = render_at('/sidebar');
  await settle();
  return view;
}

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
      'clip',
      'ellipsis',
    ]);
  }
});

type User = ReturnType<typeof render_at>['user'];

// The animations of a dialog's layer and of its panel, as the style sheet gives them.
const animations = (layer: Element) => [
  getComputedStyle(layer).animation,
  getComputedStyle(layer.firstElementChild!).animation,
];
const NONE = ['none', 'none'];

// [view, its dialogs, how the first one opens and closes, its animations when open, and closed]
test.each([
  [
    'sidebar',
    '.add-section-wrapper',
    async (user: User, dialog: HTMLElement) => {
      await user.click(document.querySelector('button[title="Add"]')!);
      await advance(100);
      return () => user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    },
    ['fade-in-add-section-wrapper 0.5s ease-in-out forwards', 'slide-in-add-section 0.5s ease-in-out forwards'],
    ['fade-out-add-section-wrapper 0.5s ease-in-out forwards', 'slide-out-add-section 0.5s ease-in-out forwards'],
  ],
  [
    'fields',
    '.fields .add-field-popup',
    async (user: User, popup: HTMLElement) => {
      await user.click(document.querySelector('.animate-wiggle')!);
      await advance(10);
      return () => user.click(popup);
    },
    ['fields-blur-fade-in 0.25s ease-in-out forwards', 'fields-slide-in 0.25s ease-in-out forwards'],
    ['fields-blur-fade-out 0.25s ease-in-out forwards', 'fields-slide-out 0.25s ease-in-out forwards'],
  ],
])(
  '%s: a dialog plays no fade-out until it is first shown, then opens and closes as ever',
  async (view, selector, open, when_open, when_closed) => {
    const { user } = view === 'sidebar' ? await open_sidebar() : await open_fields();
    const dialogs = [...document.querySelectorAll<HTMLElement>(selector)];
    expect(dialogs).toHaveLength(3);
    expect(dialogs.map(animations)).toEqual([NONE, NONE, NONE]);

    const [first, ...others] = dialogs as [HTMLElement, ...HTMLElement[]];
    const close = await open(user, first);
    expect(first).toHaveClass('show');
    expect(animations(first)).toEqual(when_open);
    await close();
    expect(first).not.toHaveClass('show');
    expect(animations(first)).toEqual(when_closed);
    expect(others.map(animations)).toEqual([NONE, NONE]);
  },
);

// An animation that waits for its start (as it can under compositing) sits at its first keyframe:
// a layer whose fade-in began at `display: none` had no box then, and keys typed into its input
// were lost. Every animation a shown layer or menu plays keeps it laid out from its first frame.
test('what a shown layer or menu plays never takes it out of the layout', () => {
  const rules = [...sheet.sheet!.cssRules];
  const keyframes = new Map(rules.filter((rule) => rule instanceof CSSKeyframesRule).map((rule) => [rule.name, rule]));
  const played = rules
    .filter((rule) => rule instanceof CSSStyleRule && /\.show\b/.test(rule.selectorText))
    .map((rule) => (rule as CSSStyleRule).style.animationName || (rule as CSSStyleRule).style.animation.split(' ')[0]!)
    .filter((name) => name !== undefined && name !== '' && name !== 'none');
  expect(played).toEqual(
    expect.arrayContaining(['fade-in-add-section-wrapper', 'fields-blur-fade-in', 'show', 'fade-in-search']),
  );
  for (const name of played) {
    const frames = [...keyframes.get(name)!.cssRules] as CSSKeyframeRule[];
    expect(frames.filter((frame) => frame.style.display === 'none').map((frame) => `${name} ${frame.keyText}`)).toEqual(
      [],
    );
  }
});
