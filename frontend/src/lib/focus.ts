// A dialog or popup is drawn from the frame its layer is shown in, but a focus can fall due before
// that frame: it then waits for the element to be drawn, however long that takes on a slow machine.
//
// Drawn means laid out, not just displayed by its computed style: an input without a box still
// takes the focus and even keys, but WebKit does not carry what is typed there into its value, so
// the app never hears of the key and the field later shows a character that its value lacks.
function is_drawn(element: HTMLElement): boolean {
  return element.getClientRects().length > 0;
}

// The focus is wanted while the element is in the page and the dialog layer it belongs to, if any,
// is shown: a layer closed before it was ever drawn does not take the focus later.
function is_wanted(element: HTMLElement): boolean {
  if (!element.isConnected) return false;
  const layer = element.closest('[role="dialog"]');
  return layer === null || layer.classList.contains('show');
}

export function focus_when_displayed(element: HTMLElement | null): void {
  if (element === null || !is_wanted(element)) return;
  if (is_drawn(element)) element.focus();
  else requestAnimationFrame(() => focus_when_displayed(element));
}

// The item that takes the place of the one at `index` once that one is removed from `items`: the
// next one, else the one before it; none when it was the only one or is not there.
export function neighbour_after_removal<T>(items: readonly T[], index: number): T | undefined {
  if (index < 0 || index >= items.length) return undefined;
  return index + 1 < items.length ? items[index + 1] : items[index - 1];
}

// Gives the keyboard's focus to the first element that one of `selectors` finds, in their order.
export function focus_first_stop(selectors: string[]): void {
  for (const selector of selectors) {
    const element = document.querySelector<HTMLElement>(selector);
    if (element) {
      element.focus({ focusVisible: true } as FocusOptions);
      return;
    }
  }
}
