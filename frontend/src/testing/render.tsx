import { act, render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { PageRoot } from '../app/app';
import { set_channel } from '../lib/channel';
import type { Field, FieldType, SidebarSection } from '../lib/types';
import { FakeChannel } from './fake_channel';

export const section = (section_id: number, section_title: string): SidebarSection => ({ section_id, section_title });

export const field = (
  field_id: number,
  field_type: FieldType,
  field_title = `F${field_id}`,
  field_value = '',
): Field => ({
  field_id,
  field_title,
  field_type,
  field_value,
});

// A fresh fake backend per test; a test fails if the page sent anything it did not expect.
// Only the page's own timeouts are faked, so React and promises run as usual.
export function use_fake_backend(): { channel: FakeChannel } {
  const holder = { channel: new FakeChannel() };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    holder.channel = new FakeChannel();
    set_channel(holder.channel);
  });
  afterEach(() => {
    vi.useRealTimers();
    expect(holder.channel.unexpected).toEqual([]);
  });
  return holder;
}

// The whole page root at a path, as the web view would load it.
export function render_at(path: string) {
  window.history.replaceState(null, '', path);
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  const view = render(<PageRoot />);
  return { user, ...view };
}

// Lets answered commands reach the views.
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}
