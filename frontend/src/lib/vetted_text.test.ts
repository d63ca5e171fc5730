import { expect, test } from 'vitest';
import { VettedText } from './vetted_text';

// A rule whose answers the test gives, one question at a time, in the order they were asked.
function held_rule(refuse: (text: string) => boolean) {
  const asked: string[] = [];
  const answers: (() => void)[] = [];
  const shown: string[] = [];
  const vetted = new VettedText(
    (text) => {
      asked.push(text);
      return new Promise((resolve) => answers.push(() => resolve(!refuse(text))));
    },
    (text) => shown.push(text),
  );
  const answer_all = async () => {
    while (answers.length > 0) {
      answers.shift()!();
      await Promise.resolve();
      await Promise.resolve();
    }
  };
  return { vetted, asked, shown, answer_all };
}

// Each case types its keys (as the input's successive texts) before any answer comes; the text is
// then what typing them one by one, with each answer before the next key, would have left.
test.each([
  ['keys typed at the end', ['K', 'Ke', 'Key', 'Keys'], 'Keys', ['K', 'Ke', 'Key', 'Keys']],
  ['a refused key among them', ['K', 'K#', 'K#e', 'K#ey'], 'Key', ['K', 'K#', 'Ke', 'Key']],
  ['a refused key, then a key inserted before it', ['ab', 'ab#', 'xab#'], 'xab', ['ab', 'ab#', 'xab']],
  ['a refused key removed again before its answer', ['ab', 'ab#', 'ab'], 'ab', ['ab', 'ab#']],
  ['a refused replacement keeps what it would have replaced', ['abc', 'a#', 'a#d'], 'abcd', ['abc', 'a#', 'abcd']],
  ['deletions in the queue', ['abc', 'ab', 'a', 'aZ'], 'aZ', ['abc', 'ab', 'a', 'aZ']],
])('%s', async (_case, texts, result, asked_texts) => {
  const { vetted, asked, shown, answer_all } = held_rule((text) => text.includes('#'));
  for (const text of texts) vetted.change(text);
  expect(shown.at(-1)).toBe(texts.at(-1));
  await answer_all();
  expect(vetted.shown()).toBe(result);
  expect(shown.at(-1)).toBe(result);
  expect(asked).toEqual(asked_texts);
  let settled: string | undefined;
  vetted.when_settled((text) => (settled = text));
  expect(settled).toBe(result);
});

test('a refused key disappears when its answer comes, before later keys are answered', async () => {
  const answers: ((valid: boolean) => void)[] = [];
  const shown: string[] = [];
  const vetted = new VettedText(
    () => new Promise<boolean>((resolve) => answers.push(resolve)),
    (text) => shown.push(text),
  );
  vetted.reset('a');
  vetted.change('a#');
  vetted.change('a#b');
  answers.shift()!(false);
  await Promise.resolve();
  expect(shown.at(-1)).toBe('ab');
  expect(answers).toHaveLength(1);
});

test('settling waits for the last answer, and a reset drops the queue and its late answers', async () => {
  const { vetted, asked, answer_all } = held_rule(() => true);
  const settled: string[] = [];
  vetted.reset('Mail');
  vetted.change('Mail#');
  vetted.when_settled((text) => settled.push(text));
  expect(settled).toEqual([]);
  await answer_all();
  expect(settled).toEqual(['Mail']);

  vetted.change('Mail!');
  vetted.reset('');
  await answer_all();
  expect(vetted.shown()).toBe('');
  vetted.change('x');
  expect(asked).toEqual(['Mail#', 'Mail!', 'x']);
});
