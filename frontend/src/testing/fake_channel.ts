import type { Channel } from '../lib/channel';

export interface SentCommand {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: Error): void;
}

export const FAKE_FAILURE = 'fake failure: ';

// A backend double: it answers only the commands a test told it to expect, records every call
// in order, and reports any other command as a test failure.
export class FakeChannel implements Channel {
  readonly sent: SentCommand[] = [];
  readonly unexpected: SentCommand[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly failures = new Map<string, string>();
  private readonly held_commands = new Set<string>();
  private readonly held: Held[] = [];

  // Every later call of cmd gets this answer.
  answer(cmd: string, value: unknown): this {
    return this.answer_with(cmd, () => value);
  }

  // Every later call of cmd gets the answer computed from its arguments.
  answer_with(cmd: string, compute: Answer): this {
    this.answers.set(cmd, compute);
    this.failures.delete(cmd);
    this.held_commands.delete(cmd);
    return this;
  }

  // Every later call of cmd is rejected with an error carrying this text.
  fail(cmd: string, message = cmd): this {
    this.failures.set(cmd, message);
    this.held_commands.delete(cmd);
    return this;
  }

  // Later calls of cmd stay unanswered until the test settles them through take_held.
  hold(cmd: string): this {
    this.held_commands.add(cmd);
    return this;
  }

  take_held(cmd: string): Held[] {
    const taken = this.held.filter((call) => call.cmd === cmd);
    for (const call of taken) this.held.splice(this.held.indexOf(call), 1);
    return taken;
  }

  names(): string[] {
    return this.sent.map((call) => call.cmd);
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  clear(): void {
    this.sent.length = 0;
  }

  call(cmd: string, args: object): Promise<unknown> {
    // Through JSON, as the real channel sends it.
    const record = { cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> };
    if (this.held_commands.has(cmd)) {
      this.sent.push(record);
      return new Promise((resolve, reject) => this.held.push({ ...record, resolve, reject }));
    }
    const failure = this.failures.get(cmd);
    if (failure !== undefined) {
      this.sent.push(record);
      return Promise.reject(new Error(FAKE_FAILURE + failure));
    }
    if (!this.answers.has(cmd)) {
      this.unexpected.push(record);
      return new Promise(() => {});
    }
    this.sent.push(record);
    return Promise.resolve(this.answers.get(cmd)!(record.args));
  }
}
