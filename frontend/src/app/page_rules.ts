import { RESET_CONTEXT_MENUS } from '../components/context_menu';

const CLIPBOARD_KEYS = ['c', 'v', 'x'];
const FUNCTION_KEY = /^F([1-9]|1[0-2])$/;
export const RESET_BLOCK_MS = 1000;

function tag_of(target: EventTarget | null): string {
  return target instanceof Element ? target.tagName : '';
}

// Ctrl and Meta shortcuts belong to the web view (reload, find, print, zoom ...), so only the
// Ctrl clipboard keys, Ctrl select-all in an input, and everything inside a text area get through.
// Meta outside a text area is always suppressed, with or without Ctrl.
export function ctrl_meta_rule(event: KeyboardEvent): void {
  if (!event.ctrlKey && !event.metaKey) return;
  const tag = tag_of(event.target);
  if (tag === 'TEXTAREA') return;
  if (!event.metaKey) {
    if (CLIPBOARD_KEYS.includes(event.key)) return;
    if (event.key === 'a' && tag === 'INPUT') return;
  }
  event.preventDefault();
}

// Alt combinations (history moves, AltGr characters) are never acted on.
export function alt_rule(event: KeyboardEvent): void {
  if (event.altKey) event.preventDefault();
}

export function function_key_rule(event: KeyboardEvent): void {
  if (FUNCTION_KEY.test(event.key)) event.preventDefault();
}

function suppress(event: Event): void {
  event.preventDefault();
}

function suppress_image_drag(event: DragEvent): void {
  if (tag_of(event.target) === 'IMG') event.preventDefault();
}

const RESET_TRIGGERS = ['click', 'contextmenu', 'blur', 'scroll'] as const;

// Installs the page-wide rules on the window and returns their removal.
export function install_page_rules(): () => void {
  let reset_blocked = false;
  let unblock: ReturnType<typeof setTimeout> | undefined;
  const reset_context_menus = () => {
    if (reset_blocked) return;
    reset_blocked = true;
    unblock = setTimeout(() => (reset_blocked = false), RESET_BLOCK_MS);
    window.dispatchEvent(new Event(RESET_CONTEXT_MENUS));
  };

  window.addEventListener('keydown', ctrl_meta_rule);
  window.addEventListener('keydown', alt_rule);
  window.addEventListener('keydown', function_key_rule);
  window.addEventListener('contextmenu', suppress);
  window.addEventListener('dragstart', suppress_image_drag);
  for (const type of RESET_TRIGGERS) window.addEventListener(type, reset_context_menus);

  return () => {
    window.removeEventListener('keydown', ctrl_meta_rule);
    window.removeEventListener('keydown', alt_rule);
    window.removeEventListener('keydown', function_key_rule);
    window.removeEventListener('contextmenu', suppress);
    window.removeEventListener('dragstart', suppress_image_drag);
    for (const type of RESET_TRIGGERS) window.removeEventListener(type, reset_context_menus);
    clearTimeout(unblock);
  };
}
