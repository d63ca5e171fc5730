// What a screen reader is told: short announcements of a result (copied, generated, how many
// sections a search found, which view is shown). Each goes two ways: into the page's one status
// region (drawn by the page root, never seen), which a reader that follows live regions speaks, and
// to the window, which tells the desktop's screen reader at once wherever the focus is. The second is
// the one that Orca on WebKitGTK hears: WebKitGTK raises no event when the region's text changes.
export const STATUS_ID = 'status';

// How long typing must rest before a count that follows it is told, so that the count does not cut
// off the echo of every key.
export const SETTLE_MS = 600;

interface AnnounceHandler {
  postMessage(message: string): unknown;
}

function tell_window(text: string): void {
  const handler = (window.webkit?.messageHandlers as { announce?: AnnounceHandler } | undefined)?.announce;
  if (!handler) return;
  try {
    // Nothing comes back; a failure to tell the window leaves the region's text.
    void Promise.resolve(handler.postMessage(text)).catch(() => {});
  } catch {
    // not inside Keldrin
  }
}

let settle_timer: ReturnType<typeof setTimeout> | undefined;

// `after_typing`: the text follows a key typed (a search's count), and the window tells it only once
// typing has rested for SETTLE_MS, so that a count does not cut off the echo of every key; a later
// announcement replaces one still waiting.
export function announce(text: string, { after_typing = false } = {}): void {
  clearTimeout(settle_timer);
  settle_timer = undefined;
  if (after_typing) settle_timer = setTimeout(() => tell_window(text), SETTLE_MS);
  else tell_window(text);
  const region = document.getElementById(STATUS_ID);
  if (!region) return;
  // The same words again are still a change, and so are read again.
  region.textContent = region.textContent === text ? text + '\u00a0' : text;
}
