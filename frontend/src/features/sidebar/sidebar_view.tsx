import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { faEllipsisVertical } from '@fortawesome/free-solid-svg-icons';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { place_context_menus, RESET_CONTEXT_MENUS } from '../../components/context_menu';
import { icon_of } from '../../components/icon';
import { NameDialog } from '../../components/name_dialog';
import { useAutocompleteName } from '../../hooks/use_autocomplete_name';
import { useNavigateReplace } from '../../hooks/use_navigate_replace';
import { useStableCallback } from '../../hooks/use_stable_callback';
import { useVettedText } from '../../hooks/use_vetted_text';
import { useViewTimers } from '../../hooks/use_view_timers';
import { class_names } from '../../lib/class_names';
import {
  add_new_section,
  delete_section,
  duplicate_section,
  get_sidebar_data,
  is_valid_section_name,
  logout,
  msg_box,
  rename_section,
  resize_window_for_main,
} from '../../lib/commands';
import { focus_when_displayed } from '../../lib/focus';
import { MessageLevel, type SidebarSection } from '../../lib/types';
import { IconBar } from './icon_bar';
import { SectionList } from './section_list';
import { OptionsMenu, SectionMenu } from './section_menus';

export const MENU_DELAY_MS = 100;
export const DIALOG_FOCUS_DELAY_MS = 100;
export const REFRESH_DELAY_MS = 1000;

type Dialog = 'add' | 'name' | 'delete' | null;

// The section list with its icon bar, menus and dialogs. Drawn alone, or beside the fields of the
// open section, which it marks in the list.
export function SidebarView({ open_section }: { open_section?: number }) {
  const go = useNavigateReplace();
  const schedule = useViewTimers();
  const autocomplete = useAutocompleteName();

  const [search, set_search] = useState('');
  const [search_shown, set_search_shown] = useState(false);
  const [sections, set_sections] = useState<SidebarSection[]>([]);
  const [options_menu_shown, set_options_menu_shown] = useState(false);
  const [section_menu_shown, set_section_menu_shown] = useState(false);
  const [chosen_section, set_chosen_section] = useState(-1);
  const [chosen_title, set_chosen_title] = useState('');
  const [dialog, set_dialog] = useState<Dialog>(null);
  // Kept while the name dialog fades out, so that its title does not change on the way.
  const [rename_mode, set_rename_mode] = useState(false);
  const [dialog_name, names] = useVettedText((text) => is_valid_section_name(text, true));

  const add_input = useRef<HTMLInputElement>(null);
  const name_input = useRef<HTMLInputElement>(null);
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

  const open_section_menu = useStableCallback((event: MouseEvent, section: SidebarSection) => {
    set_chosen_section(section.section_id);
    set_chosen_title(section.section_title);
    if (!section_menu_shown) schedule(() => set_section_menu_shown(true), MENU_DELAY_MS);
    place_context_menus(event);
  });

  const open_fields = useCallback((section_id: number) => go('/fields/' + section_id), [go]);

  const focus_later = (element: { current: HTMLElement | null }) =>
    schedule(() => focus_when_displayed(element.current), DIALOG_FOCUS_DELAY_MS);

  const show_add_dialog = () => {
    set_dialog('add');
    focus_later(add_input);
  };

  const show_name_dialog = (rename: boolean) => {
    set_section_menu_shown(false);
    set_rename_mode(rename);
    names.reset(chosen_title);
    set_dialog('name');
    focus_later(name_input);
  };

  const show_delete_dialog = () => {
    set_section_menu_shown(false);
    set_dialog('delete');
    focus_later(delete_dialog);
  };

  const close_name_dialog = () => {
    set_dialog(null);
    names.reset('');
  };

  // Acts on the name once every key typed has its answer (at once when none is waiting); a name
  // that all its keys were refused leaves the dialog open, as an empty one does.
  const confirm_with = (act: (name: string) => void) => {
    names.when_settled((name) => {
      if (name === '') return;
      set_dialog(null);
      act(name);
      names.reset('');
      schedule_refresh();
    });
  };

  const confirm_add = () => confirm_with((name) => void add_new_section(name));

  const confirm_name = () =>
    confirm_with((name) => {
      if (rename_mode) void rename_section(chosen_section, name);
      else void duplicate_section(chosen_section, name);
    });

  const confirm_delete = () => {
    set_dialog(null);
    void delete_section(chosen_section);
    // The open section is gone: a fresh sidebar fetches its own list.
    if (open_section === chosen_section) go('/sidebar');
    else schedule_refresh();
  };

  const rename_word = rename_mode ? 'Rename' : 'Duplicate';

  return (
    <div className="sidebar">
      <IconBar
        on_search={() => set_search_shown(!search_shown)}
        on_add={show_add_dialog}
        on_logout={() => {
          void logout();
          go('/');
        }}
        on_settings={() => void msg_box('Coming soon ...', MessageLevel.INFO)}
      />

      <div className="sidebar-second">
        <div className="sidebar-view">
          <div className="sidebar-title-area">
            <h1 className="title">Keldrin</h1>
            <button className="sidebar-btn bg-transparent" title="Options" onClick={open_options_menu}>
              {icon_of(faEllipsisVertical)}
            </button>
          </div>
          <OptionsMenu shown={options_menu_shown} />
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
            open_section={open_section}
            on_open={open_fields}
            on_menu={open_section_menu}
          />
        </div>
      </div>

      <NameDialog
        title="Add Section"
        confirm_word="Add"
        shown={dialog === 'add'}
        name={dialog_name}
        autocomplete={autocomplete}
        input_ref={add_input}
        on_change={(text) => names.change(text)}
        on_confirm={confirm_add}
        on_close={close_name_dialog}
      />
      <NameDialog
        title={rename_word + ' Section'}
        confirm_word={rename_word}
        shown={dialog === 'name'}
        name={dialog_name}
        autocomplete={autocomplete}
        input_ref={name_input}
        on_change={(text) => names.change(text)}
        on_confirm={confirm_name}
        on_close={close_name_dialog}
      />
      <ConfirmDialog
        ref={delete_dialog}
        title="Delete Section"
        confirm_word="Delete"
        shown={dialog === 'delete'}
        on_confirm={confirm_delete}
        on_close={() => set_dialog(null)}
      />

      <SectionMenu
        shown={section_menu_shown}
        on_duplicate={() => show_name_dialog(false)}
        on_rename={() => show_name_dialog(true)}
        on_delete={show_delete_dialog}
      />
    </div>
  );
}
