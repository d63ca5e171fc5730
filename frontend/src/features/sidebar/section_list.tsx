import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { faFilePen } from '@fortawesome/free-solid-svg-icons';
import { icon_of } from '../../components/icon';
import { is_menu_key, last_input_was_keyboard } from '../../lib/keyboard';
import type { SidebarSection } from '../../lib/types';
import { type_ahead_target, TypeAhead } from './type_ahead';

// An entry's height with the gap below it, before one has been measured in the page.
export const ENTRY_SIZE_GUESS = 70;
// Entries drawn beyond each edge of the viewport, so that a scroll shows drawn entries at once.
const OVERSCAN = 10;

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

// The scroller's height as the virtualizer sees it, never less than the window's: an empty list is
// 0 px tall until its first answer is drawn, and the first drawing must already hold the entries
// that then fill it, not wait for the scroller's next resize report.
const observe_viewport: typeof observeElementRect<HTMLDivElement> = (instance, report) =>
  observeElementRect(instance, (rect) =>
    report({ width: rect.width, height: Math.max(rect.height, window.innerHeight) }),
  );

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

// The list can hold thousands of sections, yet only the entries in and near the viewport are in the
// page: they stand at their places in a scroller as tall as all of them, so the scroll bar is the
// same as with every entry drawn. Every entry has the same height, measured from a drawn one.
//
// The list is one tab stop: the entry last focused while it is still listed, else the open
// section's, else the first. That entry is drawn wherever the list is scrolled, so that Tab finds
// it and the focus is never lost to a scroll. The arrows, Home, End, PageUp and PageDown move the
// focus through all sections, drawn or not, and scroll the focused one into view; typed letters go
// to the next section whose title starts with them. Each entry tells a screen reader its place in
// the whole list.
export const SectionList = memo(function SectionList({
  sections,
  open_section,
  focus_section,
  on_open,
  on_menu,
  on_key_action,
}: SectionListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [entry_size, set_entry_size] = useState(ENTRY_SIZE_GUESS);
  // The section last focused in the list, kept as the tab stop while it is listed.
  const [last_focused, set_last_focused] = useState<number | undefined>(undefined);
  // A section to focus (and scroll to) once its entry is drawn.
  const to_focus = useRef(focus_section);
  const type_ahead = useRef(new TypeAhead());

  const place_of = useMemo(() => new Map(sections.map((section, place) => [section.section_id, place])), [sections]);
  const stop_place =
    place_of.get(last_focused ?? NaN) ??
    place_of.get(to_focus.current ?? NaN) ??
    place_of.get(open_section ?? NaN) ??
    0;

  // Whether the list held the focus before this render's changes reached the page: an entry that
  // leaves the list (deleted, or no longer found) takes the focus with it.
  const had_focus = useRef(false);
  had_focus.current = scroller.current?.contains(document.activeElement) ?? false;

  const range_extractor = useCallback(
    (range: Range) => {
      const places = defaultRangeExtractor(range);
      if (stop_place < range.count && !places.includes(stop_place)) {
        places.push(stop_place);
        places.sort((a, b) => a - b);
      }
      return places;
    },
    [stop_place],
  );

  const virtualizer = useVirtualizer({
    count: sections.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => entry_size,
    overscan: OVERSCAN,
    rangeExtractor: range_extractor,
    getItemKey: (place) => sections[place]!.section_id,
    observeElementRect: observe_viewport,
  });

  // One entry's height and the gap below it, once there is one in the page (and again whenever the
  // list changes, as the page's fonts may have come in meanwhile).
  useLayoutEffect(() => {
    const entry = scroller.current!.querySelector<HTMLElement>('.sidebar-item');
    if (!entry) return;
    const size = entry.getBoundingClientRect().height + parseFloat(getComputedStyle(entry).marginBottom || '0');
    if (size > 0 && Math.abs(size - entry_size) > 0.01) set_entry_size(size);
  }, [sections, entry_size]);
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, entry_size]);

  // Scrolls the least that shows the whole entry at `place`.
  const scroll_into_view = useCallback(
    (place: number) => {
      const view = scroller.current!;
      const top = place * entry_size;
      const bottom = top + entry_size;
      if (top < view.scrollTop) view.scrollTop = top;
      else if (bottom > view.scrollTop + view.clientHeight) view.scrollTop = bottom - view.clientHeight;
    },
    [entry_size],
  );

  const entry_at = (place: number) =>
    scroller.current!.querySelector<HTMLElement>(`:scope > .sidebar-item[data-place="${place}"]`);

  const focus_place = (place: number) => {
    const entry = entry_at(place);
    if (!entry) return false;
    entry.focus({ preventScroll: true, focusVisible: true } as FocusOptions);
    scroll_into_view(place);
    return true;
  };

  useLayoutEffect(() => {
    const wanted = to_focus.current === undefined ? undefined : place_of.get(to_focus.current);
    if (wanted !== undefined) {
      if (focus_place(wanted)) to_focus.current = undefined;
    } else if (
      had_focus.current &&
      !scroller.current!.contains(document.activeElement) &&
      last_input_was_keyboard() &&
      sections.length > 0
    ) {
      // The focused entry is gone: the list keeps the focus, on its tab stop.
      focus_place(clamp(stop_place, 0, sections.length - 1));
    }
  });

  // Moves the focus to the entry at `place`, drawn or not: one not drawn yet is focused once the
  // render that makes it the tab stop has drawn it.
  const move_to = (place: number) => {
    const target = clamp(place, 0, sections.length - 1);
    const section = sections[target];
    if (!section) return;
    to_focus.current = section.section_id;
    set_last_focused(section.section_id);
    if (focus_place(target)) to_focus.current = undefined;
  };

  const section_of = (target: EventTarget) => {
    const entry = (target as Element).closest<HTMLElement>('.sidebar-item');
    return entry ? sections[Number(entry.dataset.place)] : undefined;
  };

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
    const section = section_of(event.target);
    if (!entry || !section) return;
    const place = Number(entry.dataset.place);
    const page = Math.max(1, Math.floor(scroller.current!.clientHeight / entry_size));
    const moves: Record<string, number> = {
      ArrowDown: place + 1,
      ArrowUp: place - 1,
      Home: 0,
      End: sections.length - 1,
      PageDown: place + page,
      PageUp: place - page,
    };
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
    if (is_menu_key(event)) {
      // The menu opens below the entry's start, where a right-click on it might have been.
      const box = entry.getBoundingClientRect();
      on_menu({ clientX: Math.round(box.left + 10), clientY: Math.round(box.bottom) }, section);
    } else if (event.key === 'Enter' || (event.key === ' ' && !type_ahead.current.typing(event.timeStamp))) {
      on_open(section.section_id, true);
    } else if (event.key === 'F2' && !event.shiftKey) {
      on_key_action?.('rename', section);
    } else if (event.key === 'Delete') {
      on_key_action?.('delete', section);
    } else if (event.key in moves && plain) {
      move_to(moves[event.key]!);
    } else if (event.key.length === 1 && plain) {
      const target = type_ahead_target(type_ahead.current, event.key, event.timeStamp, sections, place);
      if (target === undefined) return;
      move_to(target);
    } else {
      return;
    }
    event.preventDefault();
  };

  return (
    // A list of sections: its entries are reached by Tab and the arrows, and the focus goes to
    // them, never to the list itself. The open section's entry is the current one.
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      ref={scroller}
      className="sidebar-items"
      role="list"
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
        const section = section_of(event.target);
        if (section && section.section_id !== last_focused) set_last_focused(section.section_id);
      }}
    >
      {virtualizer.getVirtualItems().map((item) => {
        const section = sections[item.index]!;
        const is_open = section.section_id === open_section;
        return (
          <div
            key={section.section_id}
            className="sidebar-item"
            role="listitem"
            data-id={section.section_id}
            data-place={item.index}
            tabIndex={item.index === stop_place ? 0 : -1}
            // A list item is not named by its text: the title names it, as it names an option.
            aria-label={section.section_title}
            aria-posinset={item.index + 1}
            aria-setsize={sections.length}
            aria-current={is_open ? 'page' : undefined}
            style={{ top: item.start }}
          >
            {/* Hidden from readers, which take the title from the entry's name: a list item with
                children of its own is passed over in silence when it takes the focus. */}
            <p className="item-title" aria-hidden="true">
              {is_open && icon_of(faFilePen)}
              {' ' + section.section_title}
            </p>
          </div>
        );
      })}
      <div className="sidebar-items-size" style={{ height: virtualizer.getTotalSize() }} />
    </div>
  );
});
