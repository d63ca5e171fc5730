import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useParams } from 'react-router';
import {
  faArrowRightFromBracket,
  faEllipsisVertical,
  faFilePen,
  faGear,
  faMagnifyingGlass,
  faPlus,
} from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/fontawesome-svg-core';
import { use_autocomplete_name } from '../../shared/autocomplete';
import { class_names } from '../../shared/class_names';
import {
  add_new_section,
  delete_section,
  duplicate_section,
  get_sidebar_data,
  is_valid_section_name,
  logout,
  msg_box,
  open,
  rename_section,
  resize_window_for_main,
} from '../../shared/commands';
import { APP_VERSION, MAKER_URL } from '../../shared/constants';
import { place_context_menus, RESET_CONTEXT_MENUS } from '../../shared/context_menu';
import { focus_when_displayed } from '../../shared/focus';
import { icon_of } from '../../shared/icon';
import { use_latest } from '../../shared/latest';
import { use_go } from '../../shared/navigation';
import { use_view_timers } from '../../shared/timers';
import { MessageLevel, type SidebarSection } from '../../shared/types';

export const MENU_DELAY_MS = 100;
export const DIALOG_FOCUS_DELAY_MS = 100;
export const REFRESH_DELAY_MS = 1000;

export const UPDATE_NOTICE =
  'This program is currently in early BETA testing. Some features, including the update check, ' +
  'are not yet available. For more information, please visit ' +
  MAKER_URL +
  '. The current version is ' +
  APP_VERSION +
  '.';

// Lets the hover light of an icon-bar button follow the pointer.
function track_pointer(event: MouseEvent<HTMLButtonElement>) {
  const button = event.currentTarget;
  const box = button.getBoundingClientRect();
  button.style.setProperty('--mouse-x', `${Math.round(event.clientX - box.left)}px`);
  button.style.setProperty('--mouse-y', `${Math.round(event.clientY - box.top)}px`);
}

function BarButton(props: { title: string; effect: string; icon: IconDefinition; on_click: () => void }) {
  return (
    <button
      className={'sidebar-btn ' + props.effect}
      title={props.title}
      onMouseMove={track_pointer}
      onClick={props.on_click}
    >
      {icon_of(props.icon)}
    </button>
  );
}

// A lone text child is set as the paragraph's text, without a text node of its own to build.
function section_entry(section: SidebarSection, is_open: boolean) {
  const text = ' ' + section.section_title;
  return (
    <div key={section.section_id} className="sidebar-item" data-id={section.section_id}>
      <p className="item-title">
        {is_open ? (
          <>
            {icon_of(faFilePen)}
            {text}
          </>
        ) : (
          text
        )}
      </p>
    </div>
  );
}

interface SectionListProps {
  sections: SidebarSection[];
  open_section: number | undefined;
  on_open(section_id: number): void;
  on_menu(event: MouseEvent, section: SidebarSection): void;
}

// The list can hold thousands of entries: it is drawn again only when its answer changes, and its
// entries share two handlers on the list instead of holding two each.
const SectionList = memo(function SectionList({ sections, open_section, on_open, on_menu }: SectionListProps) {
  const section_of = (event: MouseEvent) => {
    const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
    return entry ? sections.find((section) => String(section.section_id) === entry.dataset.id) : undefined;
  };
  return (
    <div
      className="sidebar-items"
      onClick={(event) => {
        const section = section_of(event);
        if (section) on_open(section.section_id);
      }}
      onContextMenu={(event) => {
        const section = section_of(event);
        if (section) on_menu(event, section);
      }}
    >
      {sections.map((section) => section_entry(section, section.section_id === open_section))}
    </div>
  );
});

// Memoized: inside the fields view it stands beside cards that are drawn again on every keystroke.
export const SidebarView = memo(function SidebarView() {
  const open_section = useParams().sectionId;
  const open_section_id = open_section === undefined ? undefined : Number(open_section);
  const go = use_go();
  const schedule = use_view_timers();
  const autocomplete = use_autocomplete_name();

  const [search, set_search] = useState('');
  const [search_shown, set_search_shown] = useState(false);
  const [sections, set_sections] = useState<SidebarSection[]>([]);
  const [options_menu_shown, set_options_menu_shown] = useState(false);
  const [section_menu_shown, set_section_menu_shown] = useState(false);
  const [chosen_section, set_chosen_section] = useState(-1);
  const [chosen_title, set_chosen_title] = useState('');
  const [add_dialog_shown, set_add_dialog_shown] = useState(false);
  const [name_dialog_shown, set_name_dialog_shown] = useState(false);
  const [rename_mode, set_rename_mode] = useState(false);
  const [delete_dialog_shown, set_delete_dialog_shown] = useState(false);
  const [dialog_name, set_dialog_name] = useState('');

  const add_input = useRef<HTMLInputElement>(null);
  const name_input = useRef<HTMLInputElement>(null);
  const add_confirm = useRef<HTMLButtonElement>(null);
  const name_confirm = useRef<HTMLButtonElement>(null);
  const delete_dialog = useRef<HTMLDivElement>(null);

  const load_sections = useCallback((filter: string) => {
    void get_sidebar_data(filter).then(set_sections);
  }, []);

  useEffect(() => {
    void resize_window_for_main();
    const hide_menus = () => {
      set_options_menu_shown(false);
      set_section_menu_shown(false);
    };
    window.addEventListener(RESET_CONTEXT_MENUS, hide_menus);
    load_sections('');
    return () => window.removeEventListener(RESET_CONTEXT_MENUS, hide_menus);
  }, [load_sections]);

  const schedule_refresh = () => {
    const filter = search;
    schedule(() => load_sections(filter), REFRESH_DELAY_MS);
  };

  const open_options_menu = (event: MouseEvent) => {
    if (!options_menu_shown) schedule(() => set_options_menu_shown(true), MENU_DELAY_MS);
    place_context_menus(event);
  };

  const menu_shown = use_latest(section_menu_shown);
  const open_section_menu = useCallback(
    (event: MouseEvent, section: SidebarSection) => {
      set_chosen_section(section.section_id);
      set_chosen_title(section.section_title);
      if (!menu_shown.current) schedule(() => set_section_menu_shown(true), MENU_DELAY_MS);
      place_context_menus(event);
    },
    [menu_shown, schedule],
  );

  const open_fields = useCallback((section_id: number) => go('/fields/' + section_id), [go]);

  const focus_later = (element: { current: HTMLElement | null }) =>
    schedule(() => focus_when_displayed(element.current), DIALOG_FOCUS_DELAY_MS);

  const show_add_dialog = () => {
    set_add_dialog_shown(true);
    focus_later(add_input);
  };

  const show_name_dialog = (rename: boolean) => {
    set_section_menu_shown(false);
    set_rename_mode(rename);
    set_dialog_name(chosen_title);
    set_name_dialog_shown(true);
    focus_later(name_input);
  };

  const show_delete_dialog = () => {
    set_section_menu_shown(false);
    set_delete_dialog_shown(true);
    focus_later(delete_dialog);
  };

  const change_dialog_name = (text: string) => {
    void is_valid_section_name(text).then((valid) => {
      if (valid) set_dialog_name(text);
    });
  };

  const close_add_dialog = () => {
    set_add_dialog_shown(false);
    set_dialog_name('');
  };

  const close_name_dialog = () => {
    set_name_dialog_shown(false);
    set_dialog_name('');
  };

  const confirm_add = () => {
    set_add_dialog_shown(false);
    void add_new_section(dialog_name);
    set_dialog_name('');
    schedule_refresh();
  };

  const confirm_name = () => {
    set_name_dialog_shown(false);
    if (rename_mode) void rename_section(chosen_section, dialog_name);
    else void duplicate_section(chosen_section, dialog_name);
    set_dialog_name('');
    schedule_refresh();
  };

  const confirm_delete = () => {
    set_delete_dialog_shown(false);
    void delete_section(chosen_section);
    // The open section is gone: a fresh sidebar fetches its own list.
    if (open_section_id === chosen_section) go('/sidebar');
    else schedule_refresh();
  };

  const name_dialog_keys =
    (close: () => void, confirm: { current: HTMLButtonElement | null }) => (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
      else if (event.key === 'Enter') confirm.current?.click();
    };

  const rename_word = rename_mode ? 'Rename' : 'Duplicate';

  return (
    <div className="sidebar">
      <div className="sidebar-first">
        <div className="sidebar-first-split-top">
          <BarButton
            title="Search"
            effect="move"
            icon={faMagnifyingGlass}
            on_click={() => set_search_shown(!search_shown)}
          />
          <BarButton title="Add" effect="wiggle" icon={faPlus} on_click={show_add_dialog} />
        </div>
        <div className="sidebar-first-split-bottom">
          <BarButton
            title="Logout"
            effect="jump"
            icon={faArrowRightFromBracket}
            on_click={() => {
              void logout();
              go('/');
            }}
          />
          <BarButton
            title="Settings"
            effect="rotate"
            icon={faGear}
            on_click={() => void msg_box('Coming soon ...', MessageLevel.INFO)}
          />
        </div>
      </div>

      <div className="sidebar-second">
        <div className="sidebar-view">
          <div className="sidebar-title-area">
            <h1 className="title">Keldrin</h1>
            <button className="sidebar-btn bg-transparent" title="Options" onClick={open_options_menu}>
              {icon_of(faEllipsisVertical)}
            </button>
          </div>
          <div className={class_names('context-menu', 'x-correction', options_menu_shown && 'show')}>
            <button className="context-menu-btn" onClick={() => void msg_box(UPDATE_NOTICE, MessageLevel.INFO)}>
              Check for Update
            </button>
            <button className="context-menu-btn" onClick={() => void open(MAKER_URL)}>
              Website
            </button>
          </div>
          <div className={class_names('search-input-wrapper', search_shown && 'show')}>
            <input
              type="text"
              className={class_names('search-input', search_shown && 'show')}
              placeholder="Search"
              autoComplete={autocomplete}
              value={search}
              onChange={(event) => {
                set_search(event.target.value);
                load_sections(event.target.value);
              }}
            />
          </div>
          <SectionList
            sections={sections}
            open_section={open_section_id}
            on_open={open_fields}
            on_menu={open_section_menu}
          />
        </div>
      </div>

      <div
        className={class_names('add-section-wrapper', add_dialog_shown && 'show')}
        tabIndex={0}
        onClick={() => add_input.current?.focus()}
        onKeyDown={name_dialog_keys(close_add_dialog, add_confirm)}
      >
        <div className="add-section">
          <h2 className="title">Add Section</h2>
          <input
            ref={add_input}
            type="text"
            className="add-section-input"
            placeholder="New name"
            autoComplete={autocomplete}
            value={dialog_name}
            onChange={(event) => change_dialog_name(event.target.value)}
          />
          <div className="btn-collection">
            <button ref={add_confirm} className="btn" disabled={dialog_name === ''} onClick={confirm_add}>
              Add
            </button>
            <button className="btn" onClick={close_add_dialog}>
              Cancel
            </button>
          </div>
        </div>
      </div>

      <div
        className={class_names('add-section-wrapper', name_dialog_shown && 'show')}
        tabIndex={0}
        onClick={() => name_input.current?.focus()}
        onKeyDown={name_dialog_keys(close_name_dialog, name_confirm)}
      >
        <div className="add-section">
          <h2 className="title">{rename_word + ' Section'}</h2>
          <input
            ref={name_input}
            type="text"
            className="add-section-input"
            placeholder="New name"
            autoComplete={autocomplete}
            value={dialog_name}
            onChange={(event) => change_dialog_name(event.target.value)}
          />
          <div className="btn-collection">
            <button ref={name_confirm} className="btn" disabled={dialog_name === ''} onClick={confirm_name}>
              {rename_word}
            </button>
            <button className="btn" onClick={close_name_dialog}>
              Cancel
            </button>
          </div>
        </div>
      </div>

      <div
        ref={delete_dialog}
        className={class_names('add-section-wrapper', delete_dialog_shown && 'show')}
        tabIndex={0}
        onKeyDown={(event) => {
          if (event.key === 'Escape') set_delete_dialog_shown(false);
        }}
      >
        <div className="add-section">
          <h2 className="title">Delete Section</h2>
          <div className="btn-collection">
            <button className="btn" onClick={confirm_delete}>
              Delete
            </button>
            <button className="btn" onClick={() => set_delete_dialog_shown(false)}>
              Cancel
            </button>
          </div>
        </div>
      </div>

      <div className={class_names('context-menu', section_menu_shown && 'show')}>
        <button className="context-menu-btn" onClick={() => show_name_dialog(false)}>
          Duplicate
        </button>
        <button className="context-menu-btn" onClick={() => show_name_dialog(true)}>
          Rename
        </button>
        <button className="context-menu-btn" onClick={show_delete_dialog}>
          Delete
        </button>
      </div>
    </div>
  );
});
