// The fade-in keyframes of the dialogs and popups start at `display: none`, and an animation that
// has not started yet still sits there. So a focus that falls due before the element is drawn waits
// for it, for a few frames at most.
//
// Drawn means laid out, not just displayed by its computed style: while WebKit composites the page,
// a fade-in can wait for its start well past the first frame (half a second the first time a dialog
// opens on a software renderer), and meanwhile getComputedStyle already answers with the shown
// display value although nothing of the dialog is laid out. An input without a box still takes the
// focus and even keys, but WebKit does not carry what is typed there into its value: the app never
// hears of the key, and the field later shows a character that its value lacks.
const MAX_FRAMES = 30;

function is_drawn(element: HTMLElement): boolean {
  return element.getClientRects().length > 0;
}

export function focus_when_displayed(element: HTMLElement | null, frames_left = MAX_FRAMES): void {
  if (!element?.isConnected) return;
  if (is_drawn(element)) {
    element.focus();
  } else if (frames_left > 0) {
    requestAnimationFrame(() => focus_when_displayed(element, frames_left - 1));
  }
}
