import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { set_channel } from '../lib/channel';
import { DEFAULT_VIEWPORT_HEIGHT, test_layout } from './layout';

// Testing Library settles its async helpers with a zero timeout, which it advances only under
// Jest's fake timers; this lets it do the same under Vitest's.
Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });

// jsdom lays nothing out and gives every element an empty list of boxes. Here an element in the
// document has one box unless it or one of its ancestors is not displayed, as a browser would.
function is_displayed(element: Element): boolean {
  if (!element.isConnected) return false;
  for (let node: Element | null = element; node; node = node.parentElement)
    if (getComputedStyle(node).display === 'none') return false;
  return true;
}

Element.prototype.getClientRects = function (this: Element) {
  const displayed = is_displayed(this);
  const boxes = displayed ? [{ x: 0, y: 0, width: 0, height: 0, top: 0, right: 0, bottom: 0, left: 0 }] : [];
  return Object.assign(boxes, { item: (index: number) => boxes[index] ?? null }) as unknown as DOMRectList;
};

afterEach(() => {
  cleanup();
  test_layout.viewport_height = DEFAULT_VIEWPORT_HEIGHT;
  set_channel(null);
});
