// A text that takes a change only when a rule that answers later (the backend's name rule) vets
// it. Keys can come faster than the answers: each change is queued as an edit of the text before
// it and vetted in the order typed, on the text that the accepted edits before it make, so that
// every key is taken or refused as if each answer had come before the next key. Meanwhile the
// input shows what was typed; a refused edit disappears once its answer comes, and the edits typed
// after it stay (where they touched the refused text, they go with it).

interface Edit {
  start: number;
  removed: number;
  inserted: string;
}

function apply(text: string, edit: Edit): string {
  return text.slice(0, edit.start) + edit.inserted + text.slice(edit.start + edit.removed);
}

// The edit that turns `before` into `after`: what lies between their common start and end.
function edit_between(before: string, after: string): Edit {
  let start = 0;
  const shortest = Math.min(before.length, after.length);
  while (start < shortest && before[start] === after[start]) start += 1;
  let end = 0;
  while (end < shortest - start && before[before.length - 1 - end] === after[after.length - 1 - end]) end += 1;
  return { start, removed: before.length - start - end, inserted: after.slice(start, after.length - end) };
}

export class VettedText {
  private accepted = '';
  // Edits not answered yet, each on the text that the accepted text and the edits before it make.
  private pending: Edit[] = [];
  private asking = false;
  // Bumped by reset: answers to questions asked before it are not heeded.
  private generation = 0;
  private waiting: ((text: string) => void)[] = [];

  constructor(
    private readonly vet: (text: string) => Promise<boolean>,
    // Told what the input is to show; `answered` when an answer changed it, away from any event of
    // the input's own.
    private readonly on_shown: (text: string, answered: boolean) => void,
  ) {}

  // What the input shows: the accepted text with the edits still waiting for their answer.
  shown(): string {
    return this.pending.reduce(apply, this.accepted);
  }

  // The input now reads `text`.
  change(text: string): void {
    const edit = edit_between(this.shown(), text);
    if (edit.removed === 0 && edit.inserted === '') return;
    this.pending.push(edit);
    this.on_shown(text, false);
    this.ask_next();
  }

  // Forgets every edit, accepted or not, and shows `text`.
  reset(text: string): void {
    this.generation += 1;
    this.accepted = text;
    this.pending = [];
    this.asking = false;
    this.on_shown(text, false);
    this.notify_settled();
  }

  // Calls `then` with the accepted text once every edit typed so far has its answer: at once when
  // none is waiting.
  when_settled(then: (text: string) => void): void {
    if (this.pending.length === 0) then(this.accepted);
    else this.waiting.push(then);
  }

  private ask_next(): void {
    if (this.asking || this.pending.length === 0) {
      this.notify_settled();
      return;
    }
    this.asking = true;
    const generation = this.generation;
    const candidate = apply(this.accepted, this.pending[0]!);
    const heed = (valid: boolean) => {
      if (generation !== this.generation) return;
      this.asking = false;
      const edit = this.pending.shift()!;
      if (valid) {
        this.accepted = candidate;
      } else {
        this.pending = rebase_without(edit, this.pending);
        this.on_shown(this.shown(), true);
      }
      this.ask_next();
    };
    this.vet(candidate).then(heed, () => heed(false));
  }

  private notify_settled(): void {
    if (this.pending.length > 0) return;
    const waiting = this.waiting;
    this.waiting = [];
    for (const then of waiting) then(this.accepted);
  }
}

// The edits that followed a refused one, moved onto the text without it. An edit that touched what
// the refused one wrote goes, with every edit after it.
function rebase_without(refused: Edit, later: Edit[]): Edit[] {
  // Where the refused edit's text lies in the text that the kept edits so far make.
  let start = refused.start;
  const end_shift = refused.removed - refused.inserted.length;
  const kept: Edit[] = [];
  for (const edit of later) {
    if (edit.start + edit.removed <= start) {
      kept.push(edit);
      start += edit.inserted.length - edit.removed;
    } else if (edit.start >= start + refused.inserted.length) {
      kept.push({ ...edit, start: edit.start + end_shift });
    } else {
      break;
    }
  }
  return kept;
}
