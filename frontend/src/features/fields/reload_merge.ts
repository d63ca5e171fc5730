import type { Field } from '../../lib/types';

// Values typed since a reload was asked for are newer than its answer, which would otherwise put
// the old text back into the input; the next keystroke would then save the old text too.
export interface Edits {
  count: number;
  last: Map<number, number>; // field_id -> count at its latest edit
}

export function no_edits(): Edits {
  return { count: 0, last: new Map() };
}

export function note_edit(edits: Edits, field_id: number): void {
  edits.count += 1;
  edits.last.set(field_id, edits.count);
}

// The answer of a reload asked for when edits.count was asked_at, with the values edited since
// then taken from the fields shown.
export function merge_reload(answer: Field[], shown: Field[], edits: Edits, asked_at: number): Field[] {
  return answer.map((field) => {
    if ((edits.last.get(field.field_id) ?? 0) <= asked_at) return field;
    const local = shown.find((item) => item.field_id === field.field_id);
    return local ? { ...field, field_value: local.field_value } : field;
  });
}
