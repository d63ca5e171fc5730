// The keyboard's ways through the page: which input came last, the focus that goes back to what
// opened a menu, bar, dialog or popup, Tab kept inside an open dialog, and arrows along a list.
//
// The focus is moved for the keyboard only. A mouse session keeps the focus where the mouse left
// it, so that nothing it sees changes (a caret, a focused button's look).

let keyboard_last = false;

function on_key(event: KeyboardEvent): void {
  // A modifier alone (Shift before a click, say) is not yet a keyboard action.
  if (!['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) keyboard_last = true;
}

function on_pointer(): void {
  keyboard_last = false;
}

// Installed by the page root for the page's life; returns its removal.
export function track_input_modality(): () => void {
  window.addEventListener('keydown', on_key, true);
  window.addEventListener('mousedown', on_pointer, true);
  window.addEventListener('pointerdown', on_pointer, true);
  return () => {
    window.removeEventListener('keydown', on_key, true);
    window.removeEventListener('mousedown', on_pointer, true);
    window.removeEventListener('pointerdown', on_pointer, true);
    keyboard_last = false;
  };
}

export function last_input_was_keyboard(): boolean {
  return keyboard_last;
}

// What the right mouse button opens: the Menu key, or Shift+F10 where a keyboard has no Menu key.
export function is_menu_key(event: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean }): boolean {
  if (event.ctrlKey || event.altKey) return false;
  return event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10');
}

// Focus shown as the keyboard's, where the engine lets a script say so.
export function focus_for_keyboard(element: HTMLElement | null | undefined): void {
  element?.focus({ focusVisible: true } as FocusOptions);
}

const openers = new WeakMap<Element, HTMLElement>();

// Notes what had the focus when `layer` (a menu, bar, dialog or popup) opened. An entry of a menu
// hands on the menu's own opener: that menu closes as the entry acts.
export function remember_opener(layer: Element): void {
  let active = document.activeElement as HTMLElement | null;
  const menu = active?.closest('[role="menu"]');
  if (menu) active = openers.get(menu) ?? null;
  if (active && active !== document.body && !layer.contains(active)) openers.set(layer, active);
  else openers.delete(layer);
}

// Gives the focus back to the opener of a layer that closed from the keyboard, if the focus was
// inside the layer or fell to nothing. Once the key press is over: the Enter that confirmed a
// dialog would otherwise go on to press the button it had opened it with.
export function return_focus(layer: Element): void {
  const opener = openers.get(layer);
  openers.delete(layer);
  if (!opener || !keyboard_last) return;
  setTimeout(() => {
    const active = document.activeElement;
    if (!opener.isConnected || (active && active !== document.body && !layer.contains(active))) return;
    focus_for_keyboard(opener);
  }, 0);
}

function is_tab_stop(element: HTMLElement): boolean {
  return element.tabIndex >= 0 && !element.matches(':disabled') && element.getClientRects().length > 0;
}

const CONTROLS = 'button, input, textarea, [tabindex]';

// Tab and Shift+Tab go round the controls of an open dialog or popup and never leave it; the layer
// itself, which takes the focus when it opens, comes before its first control.
export function keep_tab_inside(event: { key: string; shiftKey: boolean; preventDefault(): void }, layer: HTMLElement) {
  if (event.key !== 'Tab') return;
  const stops = [...layer.querySelectorAll<HTMLElement>(CONTROLS)].filter(is_tab_stop);
  const active = document.activeElement;
  const first = stops[0];
  const last = stops[stops.length - 1];
  let next: HTMLElement | undefined;
  if (!first || !last) next = layer;
  else if (!layer.contains(active)) next = event.shiftKey ? last : first;
  else if (event.shiftKey && (active === layer || active === first)) next = active === layer ? last : layer;
  else if (!event.shiftKey && active === last) next = first;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

// The item that an arrow, Home or End key moves to from `current`, or undefined for another key.
// `wrap`: past either end to the other one, as in a menu or a bar.
export function arrow_target<T extends Element>(
  items: T[],
  current: Element | null,
  key: string,
  { vertical, wrap }: { vertical: boolean; wrap: boolean },
): T | undefined {
  if (items.length === 0) return undefined;
  const place = items.findIndex((item) => item === current || item.contains(current));
  const last = items.length - 1;
  const step = (by: number) => {
    if (place < 0) return by > 0 ? 0 : last;
    const next = place + by;
    if (wrap) return (next + items.length) % items.length;
    return Math.min(Math.max(next, 0), last);
  };
  const keys: Record<string, () => number> = {
    [vertical ? 'ArrowDown' : 'ArrowRight']: () => step(1),
    [vertical ? 'ArrowUp' : 'ArrowLeft']: () => step(-1),
    Home: () => 0,
    End: () => last,
  };
  const target = keys[key];
  return target ? items[target()] : undefined;
}
