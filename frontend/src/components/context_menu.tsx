import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { useFocusReturn } from '../hooks/use_focus_return';
import { class_names } from '../lib/class_names';
import { focus_when_displayed } from '../lib/focus';
import { arrow_target, focus_for_keyboard, last_input_was_keyboard } from '../lib/keyboard';

// Sent on the window by the page rules when every open context menu is to be hidden.
export const RESET_CONTEXT_MENUS = 'resetContextMenus';

// Keeps every context menu inside the window: a menu that would cross the right or bottom edge
// is moved back so that it ends at that edge.
export function place_context_menus(pointer: { clientX: number; clientY: number }): void {
  if (!document.querySelector('.sidebar-second')) return;
  for (const menu of document.querySelectorAll<HTMLElement>('.context-menu')) {
    menu.classList.add('temp-show');
    const { width, height } = menu.getBoundingClientRect();
    menu.classList.remove('temp-show');
    let x = pointer.clientX;
    let y = pointer.clientY;
    if (x + width > window.innerWidth) x = window.innerWidth - width;
    if (y + height > window.innerHeight) y = window.innerHeight - height;
    menu.style.setProperty('--context-menu-x', `${x}px`);
    menu.style.setProperty('--context-menu-y', `${y}px`);
  }
}

interface ContextMenuProps {
  shown: boolean;
  // What a screen reader calls the menu.
  label: string;
  // Drawn to the left of its place, so that it ends at the pointer.
  to_the_left?: boolean;
  // Escape or Tab inside the menu.
  on_close: () => void;
  children: ReactNode;
}

function entries_of(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')];
}

// A menu opened from the keyboard takes the focus on its first entry; arrows move along it, Escape
// and Tab close it, and the focus goes back to what opened it.
export function ContextMenu({ shown, label, to_the_left = false, on_close, children }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useFocusReturn(menu, shown);
  useLayoutEffect(() => {
    if (shown && last_input_was_keyboard()) focus_when_displayed(entries_of(menu.current!)[0] ?? null);
  }, [shown]);

  const on_key_down = (event: KeyboardEvent) => {
    if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      on_close();
      return;
    }
    const target = arrow_target(entries_of(menu.current!), document.activeElement, event.key, {
      vertical: true,
      wrap: true,
    });
    if (!target) return;
    event.preventDefault();
    focus_for_keyboard(target);
  };

  return (
    // The focus goes to the entries, never to the menu itself.
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus
    <div
      ref={menu}
      className={class_names('context-menu', to_the_left && 'x-correction', shown && 'show')}
      role="menu"
      aria-label={label}
      onKeyDown={on_key_down}
    >
      {children}
    </div>
  );
}

export function MenuButton({ on_click, children }: { on_click: () => void; children: string }) {
  return (
    <button className="context-menu-btn" role="menuitem" tabIndex={-1} onClick={on_click}>
      {children}
    </button>
  );
}
