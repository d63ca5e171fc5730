import type { ReactNode } from 'react';
import { class_names } from '../lib/class_names';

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
  // Drawn to the left of its place, so that it ends at the pointer.
  to_the_left?: boolean;
  children: ReactNode;
}

export function ContextMenu({ shown, to_the_left = false, children }: ContextMenuProps) {
  return <div className={class_names('context-menu', to_the_left && 'x-correction', shown && 'show')}>{children}</div>;
}

export function MenuButton({ on_click, children }: { on_click: () => void; children: string }) {
  return (
    <button className="context-menu-btn" onClick={on_click}>
      {children}
    </button>
  );
}
