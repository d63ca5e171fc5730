import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { announce, SETTLE_MS, STATUS_ID } from './status';

// What the window is told (it speaks it to a screen reader at once) and what the page's region says.
let told: string[];

beforeEach(() => {
  vi.useFakeTimers();
  told = [];
  window.webkit = {
    messageHandlers: { announce: { postMessage: (text: string) => void told.push(text) } },
  } as unknown as Window['webkit'];
  document.body.innerHTML = `<div id="${STATUS_ID}"></div>`;
});

afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
  document.body.innerHTML = '';
});

const region = () => document.getElementById(STATUS_ID)!.textContent;

test('an announcement goes to the window at once and into the region; the same words again are still a change', () => {
  announce('Copied to clipboard');
  announce('Copied to clipboard');
  expect(told).toEqual(['Copied to clipboard', 'Copied to clipboard']);
  expect(region()).toBe('Copied to clipboard\u00a0');
});

test('a count after typing reaches the window once typing rests, and only the last one', () => {
  announce('2 sections found', { after_typing: true });
  vi.advanceTimersByTime(SETTLE_MS - 1);
  announce('1 section found', { after_typing: true });
  expect(region()).toBe('1 section found');
  vi.advanceTimersByTime(SETTLE_MS - 1);
  expect(told).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(told).toEqual(['1 section found']);
});

test('an announcement replaces a count still waiting', () => {
  announce('2 sections found', { after_typing: true });
  announce('Section added');
  vi.advanceTimersByTime(SETTLE_MS);
  expect(told).toEqual(['Section added']);
});

test('outside Keldrin, or with a handler that throws, only the region changes', () => {
  delete window.webkit;
  announce('Moved left');
  window.webkit = {
    messageHandlers: {
      announce: {
        postMessage: () => {
          throw new Error('gone');
        },
      },
    },
  } as unknown as Window['webkit'];
  announce('Moved right');
  expect(region()).toBe('Moved right');
});
