// The fade-in keyframes of the dialogs and popups start at `display: none`, and an animation that
// has not reached its first frame yet still sits there, where focus() does nothing. So a focus that
// falls due before that frame waits for the element to be displayed, for a few frames at most.
const MAX_FRAMES = 30;

export function focus_when_displayed(element: HTMLElement | null, frames_left = MAX_FRAMES): void {
  if (!element?.isConnected) return;
  if (getComputedStyle(element).display !== 'none') {
    element.focus();
  } else if (frames_left > 0) {
    requestAnimationFrame(() => focus_when_displayed(element, frames_left - 1));
  }
}
