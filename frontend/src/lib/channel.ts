// The one way the page reaches the native side. Views go through commands.ts; tests swap the
// channel for a fake with set_channel.

export interface Channel {
  call(cmd: string, args: object): Promise<unknown>;
}

interface InvokeHandler {
  // Resolves to the answer's JSON text.
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { invoke?: InvokeHandler } };
  }
}

export const webview_channel: Channel = {
  call(cmd, args) {
    try {
      const handler = window.webkit?.messageHandlers?.invoke;
      if (!handler) return Promise.reject(new Error('No command channel: not running inside Keldrin'));
      // The message is sent as JSON text so that a value the bridge cannot carry fails here,
      // instead of being dropped on the way with a promise that never settles. The answer comes
      // back as JSON text too: parsing it here is far cheaper than having the bridge build the
      // value on the native side.
      return Promise.resolve(handler.postMessage(JSON.stringify({ cmd, args }))).then((answer) =>
        JSON.parse(answer as string),
      );
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
  },
};

let current: Channel = webview_channel;

export function set_channel(channel: Channel | null): void {
  current = channel ?? webview_channel;
}

export function call_channel(cmd: string, args: object): Promise<unknown> {
  return current.call(cmd, args);
}
