import { memo, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { faFilePen } from '@fortawesome/free-solid-svg-icons';
import { icon_node } from '../../components/icon';
import { arrow_target, focus_for_keyboard, is_menu_key, last_input_was_keyboard } from '../../lib/keyboard';
import type { SidebarSection } from '../../lib/types';

interface DrawnEntry {
  element: HTMLElement;
  title: string;
  is_open: boolean;
}

// <p class="item-title"> Title</p>, the open entry's with its icon before the title.
function fill_title(title: Element, section: SidebarSection, is_open: boolean): void {
  const text = ' ' + section.section_title;
  const icon = is_open ? icon_node(faFilePen) : null;
  if (icon) title.replaceChildren(icon, text);
  else title.textContent = text;
}

// <div class="sidebar-item" data-id="…" role="option" tabindex="-1" aria-selected="…">
//   <p class="item-title">…</p></div>
// An option of the list box, named by its title; the open section's is the selected one. Only the
// list's one tab stop has tabindex 0 (see below).
function make_entry(section: SidebarSection, is_open: boolean): HTMLElement {
  const entry = document.createElement('div');
  entry.className = 'sidebar-item';
  entry.dataset.id = String(section.section_id);
  entry.setAttribute('role', 'option');
  entry.tabIndex = -1;
  entry.setAttribute('aria-selected', String(is_open));
  const title = document.createElement('p');
  title.className = 'item-title';
  fill_title(title, section, is_open);
  entry.append(title);
  return entry;
}

// Brings the list's children to the entries of `sections`, in order, as a keyed React list would:
// a section already drawn keeps its element (its title brought up to date), the others are made
// anew, and runs of new entries go in at once.
function draw_entries(
  list: HTMLElement,
  sections: SidebarSection[],
  open_section: number | undefined,
  drawn: Map<number, DrawnEntry>,
): Map<number, DrawnEntry> {
  const next = new Map<number, DrawnEntry>();
  const kept = new Set<HTMLElement>();
  const elements = sections.map((section) => {
    const id = section.section_id;
    const title = section.section_title;
    const is_open = id === open_section;
    const old = next.has(id) ? undefined : drawn.get(id);
    let element;
    if (old) {
      element = old.element;
      kept.add(element);
      if (old.title !== title || old.is_open !== is_open) fill_title(element.firstElementChild!, section, is_open);
      if (old.is_open !== is_open) element.setAttribute('aria-selected', String(is_open));
    } else {
      element = make_entry(section, is_open);
    }
    if (!next.has(id)) next.set(id, { element, title, is_open });
    return element;
  });

  if (kept.size === 0) {
    const all = document.createDocumentFragment();
    all.append(...elements);
    list.replaceChildren(all);
    return next;
  }
  for (const child of [...list.children]) if (!kept.has(child as HTMLElement)) child.remove();
  let cursor = list.firstElementChild;
  let run: DocumentFragment | null = null;
  const flush = () => {
    if (run) list.insertBefore(run, cursor);
    run = null;
  };
  for (const element of elements) {
    if (!kept.has(element)) {
      (run ??= document.createDocumentFragment()).append(element);
    } else if (element === cursor) {
      flush();
      cursor = cursor.nextElementSibling;
    } else {
      flush();
      list.insertBefore(element, cursor);
    }
  }
  flush();
  return next;
}

// The list is one tab stop: the entry last focused while it is still listed, else the open
// section's entry, else the first. The arrows move between entries.
function tab_stop_of(list: HTMLElement, last: HTMLElement | null, open: HTMLElement | undefined): HTMLElement | null {
  if (last?.parentElement === list) return last;
  return open ?? (list.firstElementChild as HTMLElement | null);
}

function set_tab_stop(list: HTMLElement, stop: HTMLElement | null): void {
  for (const entry of list.querySelectorAll<HTMLElement>(':scope > [tabindex="0"]'))
    if (entry !== stop) entry.tabIndex = -1;
  if (stop) stop.tabIndex = 0;
}

export type SectionKeyAction = 'rename' | 'delete';

interface SectionListProps {
  sections: SidebarSection[];
  open_section: number | undefined;
  // An entry to focus once it is drawn (after a move made from the keyboard), if any.
  focus_section?: number;
  on_open: (section_id: number, by_keyboard: boolean) => void;
  on_menu: (pointer: { clientX: number; clientY: number }, section: SidebarSection) => void;
  // F2 renames the focused section and Delete deletes it.
  on_key_action?: (action: SectionKeyAction, section: SidebarSection) => void;
}

// The list can hold thousands of entries: it is drawn again only when its answer changes, and its
// entries share their handlers on the list instead of holding them each. The entries are plain
// elements that the list draws itself, in the same commit: React's own work for thousands of them
// took longer than the page's script needs to build them.
export const SectionList = memo(function SectionList({
  sections,
  open_section,
  focus_section,
  on_open,
  on_menu,
  on_key_action,
}: SectionListProps) {
  const list = useRef<HTMLDivElement>(null);
  const drawn = useRef(new Map<number, DrawnEntry>());
  const stop = useRef<HTMLElement | null>(null);
  const to_focus = useRef(focus_section);
  useLayoutEffect(() => {
    const had_focus = list.current!.contains(document.activeElement);
    drawn.current = draw_entries(list.current!, sections, open_section, drawn.current);
    const open = open_section === undefined ? undefined : drawn.current.get(open_section)?.element;
    const wanted = to_focus.current === undefined ? undefined : drawn.current.get(to_focus.current)?.element;
    stop.current = wanted ?? tab_stop_of(list.current!, stop.current, open);
    set_tab_stop(list.current!, stop.current);
    if (wanted) {
      to_focus.current = undefined;
      focus_for_keyboard(wanted);
    } else if (had_focus && !list.current!.contains(document.activeElement) && last_input_was_keyboard()) {
      // The focused entry is gone (deleted, or no longer found): the list keeps the focus.
      focus_for_keyboard(stop.current);
    }
  }, [sections, open_section]);

  const section_of = (target: EventTarget) => {
    const entry = (target as Element).closest<HTMLElement>('.sidebar-item');
    return entry ? sections.find((section) => String(section.section_id) === entry.dataset.id) : undefined;
  };

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
    const section = section_of(event.target);
    if (!entry || !section) return;
    if (is_menu_key(event)) {
      // The menu opens below the entry's start, where a right-click on it might have been.
      const box = entry.getBoundingClientRect();
      on_menu({ clientX: Math.round(box.left + 10), clientY: Math.round(box.bottom) }, section);
    } else if (event.key === 'Enter' || event.key === ' ') {
      on_open(section.section_id, true);
    } else if (event.key === 'F2' && !event.shiftKey) {
      on_key_action?.('rename', section);
    } else if (event.key === 'Delete') {
      on_key_action?.('delete', section);
    } else {
      const entries = [...event.currentTarget.children] as HTMLElement[];
      const target = arrow_target(entries, entry, event.key, { vertical: true, wrap: false });
      if (!target) return;
      set_tab_stop(event.currentTarget, (stop.current = target));
      focus_for_keyboard(target);
    }
    event.preventDefault();
  };

  return (
    // A list box of sections: the entries are its options, reached by Tab and the arrows; the focus
    // goes to them, never to the list itself.
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus
    <div
      ref={list}
      className="sidebar-items"
      role="listbox"
      aria-label="Sections"
      onClick={(event) => {
        const section = section_of(event.target);
        if (section) on_open(section.section_id, false);
      }}
      onContextMenu={(event: MouseEvent) => {
        const section = section_of(event.target);
        if (section) on_menu(event, section);
      }}
      onKeyDown={on_key_down}
      onFocus={(event) => {
        // An entry focused by the mouse becomes the tab stop too.
        const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
        if (entry && entry !== stop.current) set_tab_stop(event.currentTarget, (stop.current = entry));
      }}
    />
  );
});
