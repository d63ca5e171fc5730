import { afterEach, describe, expect, test, vi } from 'vitest';
import { webview_channel } from './channel';
import { db_exists, get_fields, invoke } from './commands';

afterEach(() => {
  delete window.webkit;
});

function install_handler(post: (message: string) => Promise<unknown>) {
  const postMessage = vi.fn(post);
  window.webkit = { messageHandlers: { invoke: { postMessage } } };
  return postMessage;
}

describe('web-view channel', () => {
  test('posts the command as JSON text and resolves to the answer parsed from its JSON text', async () => {
    const post = install_handler(async () => '[{"field_id":1,"field_value":"p\\u00e4ss"}]');
    await expect(get_fields(7)).resolves.toEqual([{ field_id: 1, field_value: 'päss' }]);
    expect(post).toHaveBeenCalledWith('{"cmd":"get_fields","args":{"sectionId":7}}');
  });

  test('sends an empty argument object for commands without arguments', async () => {
    const post = install_handler(async () => 'true');
    await expect(db_exists()).resolves.toBe(true);
    await invoke('show_window', {});
    expect(post.mock.calls.map(([message]) => JSON.parse(message))).toEqual([
      { cmd: 'db_exists', args: {} },
      { cmd: 'show_window', args: {} },
    ]);
  });

  test('passes a failure text through as the rejection', async () => {
    install_handler(() => Promise.reject(new Error('Failed to set window size')));
    await expect(db_exists()).rejects.toThrow('Failed to set window size');
  });

  test.each([
    ['outside the web view', () => undefined, {}],
    [
      'when posting throws',
      () =>
        install_handler(() => {
          throw new TypeError('cannot post');
        }),
      {},
    ],
    ['when the arguments cannot be sent', () => install_handler(async () => 'null'), { big: 1n }],
    ['when the answer is not JSON text', () => install_handler(async () => '{'), {}],
  ])('rejects instead of throwing %s', async (_case, arrange, args) => {
    arrange();
    let result: Promise<unknown> | undefined;
    expect(() => (result = webview_channel.call('db_exists', args))).not.toThrow();
    await expect(result).rejects.toBeInstanceOf(Error);
  });
});
