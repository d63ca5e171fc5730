import { memo, useLayoutEffect, useRef, type MouseEvent } from 'react';
import { faFilePen } from '@fortawesome/free-solid-svg-icons';
import { icon_node } from '../../components/icon';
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

// <div class="sidebar-item" data-id="…"><p class="item-title">…</p></div>
function make_entry(section: SidebarSection, is_open: boolean): HTMLElement {
  const entry = document.createElement('div');
  entry.className = 'sidebar-item';
  entry.dataset.id = String(section.section_id);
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

interface SectionListProps {
  sections: SidebarSection[];
  open_section: number | undefined;
  on_open: (section_id: number) => void;
  on_menu: (event: MouseEvent, section: SidebarSection) => void;
}

// The list can hold thousands of entries: it is drawn again only when its answer changes, and its
// entries share two handlers on the list instead of holding two each. The entries are plain
// elements that the list draws itself, in the same commit: React's own work for thousands of them
// took longer than the page's script needs to build them.
export const SectionList = memo(function SectionList({ sections, open_section, on_open, on_menu }: SectionListProps) {
  const list = useRef<HTMLDivElement>(null);
  const drawn = useRef(new Map<number, DrawnEntry>());
  useLayoutEffect(() => {
    drawn.current = draw_entries(list.current!, sections, open_section, drawn.current);
  }, [sections, open_section]);

  const section_of = (event: MouseEvent) => {
    const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
    return entry ? sections.find((section) => String(section.section_id) === entry.dataset.id) : undefined;
  };
  // The entries are plain blocks that open with the mouse only; the keyboard has no way to them.
  return (
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions
    <div
      ref={list}
      className="sidebar-items"
      onClick={(event) => {
        const section = section_of(event);
        if (section) on_open(section.section_id);
      }}
      onContextMenu={(event) => {
        const section = section_of(event);
        if (section) on_menu(event, section);
      }}
    />
  );
});
