// Type-ahead in a list: letters typed in quick succession make a prefix, and the focus goes to the
// next entry whose title starts with it. One letter typed again and again steps through the
// entries that start with it.

export const TYPE_AHEAD_PAUSE_MS = 700;

export class TypeAhead {
  prefix = '';
  last_key_at = -Infinity;

  // Whether a prefix is being typed (a Space then belongs to it).
  typing(now = performance.now()): boolean {
    return this.prefix !== '' && now - this.last_key_at < TYPE_AHEAD_PAUSE_MS;
  }
}

// The place of the entry that `key`, typed at `now` (ms), moves to from `from`, or undefined when
// none matches.
export function type_ahead_target(
  state: TypeAhead,
  key: string,
  now: number,
  entries: { section_title: string }[],
  from: number,
): number | undefined {
  const letter = key.toLocaleLowerCase();
  state.prefix = now - state.last_key_at < TYPE_AHEAD_PAUSE_MS ? state.prefix + letter : letter;
  state.last_key_at = now;
  const prefix = state.prefix;
  // The same letter over and over steps on; a longer prefix may still match the entry focused.
  const repeated = [...prefix].every((c) => c === letter);
  const wanted = repeated ? letter : prefix;
  const start = repeated ? from + 1 : from;
  const count = entries.length;
  for (let step = 0; step < count; ++step) {
    const place = (start + step) % count;
    if (entries[place]!.section_title.trim().toLocaleLowerCase().startsWith(wanted)) return place;
  }
  return undefined;
}
