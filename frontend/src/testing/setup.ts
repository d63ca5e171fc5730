import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { set_channel } from '../lib/channel';

// Testing Library settles its async helpers with a zero timeout, which it advances only under
// Jest's fake timers; this lets it do the same under Vitest's.
Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });

afterEach(() => {
  cleanup();
  set_channel(null);
});
