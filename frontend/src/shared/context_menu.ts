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
