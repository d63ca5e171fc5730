import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { flushSync } from 'react-dom';
import { useLocation } from 'react-router';
import { faEllipsisVertical } from '@fortawesome/free-solid-svg-icons';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { place_context_menus, RESET_CONTEXT_MENUS } from '../../components/context_menu';
import { icon_of } from '../../components/icon';
import { NameDialog } from '../../components/name_dialog';
import { useAutocompleteName } from '../../hooks/use_autocomplete_name';
import { useNavigateReplace, type MoveState } from '../../hooks/use_navigate_replace';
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
import { focus_first_stop, focus_when_displayed, neighbour_after_removal } from '../../lib/focus';
import { focus_for_keyboard, last_input_was_keyboard } from '../../lib/keyboard';
import { announce } from '../../lib/status';
import { MessageLevel, type SidebarSection } from '../../lib/types';
import { IconBar } from './icon_bar';
import { SectionList, type SectionKeyAction } from './section_list';
import { OptionsMenu, SectionMenu } from './section_menus';

export const MENU_DELAY_MS = 100;
export const DIALOG_FOCUS_DELAY_MS = 100;
export const REFRESH_DELAY_MS = 1000;

// The open dialog (none while only the section menu is shown), the section that the menu and the
// dialogs act on, and which of its two words the name dialog shows. Closing a dialog clears only
// `open`: a dialog fading out keeps its title on the way.
interface Dialog {
  open: 'add' | 'name' | 'delete' | null;
  section: SidebarSection;
  rename: boolean;
}

const NO_DIALOG: Dialog = { open: null, section: { section_id: -1, section_title: '' }, rename: false };

const sections_found = (count: number) => (count === 1 ? '1 section found' : `${count} sections found`);
const section_count = (count: number) => (count === 1 ? '1 section' : `${count} sections`);

// What a screen reader hears when the view comes: the vault opened, the section opened, or the
// list alone.
export function view_announcement(count: number, open_title: string | undefined, unlocked: boolean): string {
  if (unlocked) return 'Unlocked, ' + section_count(count);
  if (open_title !== undefined) return 'Section ' + open_title + ' opened';
  return 'Sections, ' + section_count(count);
}

// The section list with its icon bar, menus and dialogs. Drawn alone, or beside the fields of the
// open section, which it marks in the list.
export function SidebarView({ open_section }: { open_section?: number }) {
  const go = useNavigateReplace();
  const move = useLocation().state as MoveState | null;
  const focus_section = move?.focus_section;
  const unlocked = move?.unlocked === true;
  const schedule = useViewTimers();
  const autocomplete = useAutocompleteName();

  const [search, set_search] = useState('');
  const [search_shown, set_search_shown] = useState(false);
  const [sections, set_sections] = useState<SidebarSection[]>([]);
  const [options_menu_shown, set_options_menu_shown] = useState(false);
  const [section_menu_shown, set_section_menu_shown] = useState(false);
  const [dialog, set_dialog] = useState<Dialog>(NO_DIALOG);
  const [dialog_name, names] = useVettedText((text) => is_valid_section_name(text, true));

  const add_input = useRef<HTMLInputElement>(null);
  const name_input = useRef<HTMLInputElement>(null);
  const delete_dialog = useRef<HTMLDivElement>(null);
  const search_input = useRef<HTMLInputElement>(null);

  // `found`: the answer is a search's, and a screen reader hears how many it found.
  const load_sections = useCallback((filter: string, found = false) => {
    void get_sidebar_data(filter).then((answer) => {
      set_sections(answer);
      if (found) announce(sections_found(answer.length), { after_typing: true });
    });
  }, []);

  useEffect(() => {
    void resize_window_for_main();
    const hide_menus = () => {
      set_options_menu_shown(false);
      set_section_menu_shown(false);
    };
    window.addEventListener(RESET_CONTEXT_MENUS, hide_menus);
    // The view's name, once it has its list. Just after unlocking nothing has the focus yet: the
    // list takes it, or Add where the list is empty, once drawn (at once, so the focus is told
    // before the view's name).
    void get_sidebar_data('').then((answer) => {
      flushSync(() => set_sections(answer));
      const open = answer.find((entry) => entry.section_id === open_section);
      if (unlocked) focus_first_stop(['.sidebar-items [tabindex="0"]', '.sidebar-btn[title="Add"]']);
      announce(view_announcement(answer.length, open?.section_title, unlocked));
    });
    return () => window.removeEventListener(RESET_CONTEXT_MENUS, hide_menus);
  }, [open_section, unlocked]);

  const schedule_refresh = () => {
    const filter = search;
    schedule(() => load_sections(filter), REFRESH_DELAY_MS);
  };

  const open_options_menu = (event: MouseEvent) => {
    if (!options_menu_shown) schedule(() => set_options_menu_shown(true), MENU_DELAY_MS);
    place_context_menus(event);
  };

  const open_section_menu = useStableCallback(
    (event: { clientX: number; clientY: number }, section: SidebarSection) => {
      set_dialog((shown) => ({ ...shown, section }));
      if (!section_menu_shown) schedule(() => set_section_menu_shown(true), MENU_DELAY_MS);
      place_context_menus(event);
    },
  );

  const open_fields = useCallback(
    (section_id: number, by_keyboard: boolean) =>
      go('/fields/' + section_id, by_keyboard ? { focus_section: section_id } : undefined),
    [go],
  );

  const focus_later = (element: { current: HTMLElement | null }) =>
    schedule(() => focus_when_displayed(element.current), DIALOG_FOCUS_DELAY_MS);

  const close_dialog = () => set_dialog((shown) => ({ ...shown, open: null }));

  const show_add_dialog = () => {
    set_dialog((shown) => ({ ...shown, open: 'add' }));
    focus_later(add_input);
  };

  const show_name_dialog = (rename: boolean, section = dialog.section) => {
    set_section_menu_shown(false);
    names.reset(section.section_title);
    set_dialog({ open: 'name', section, rename });
    focus_later(name_input);
  };

  const show_delete_dialog = (section = dialog.section) => {
    set_section_menu_shown(false);
    set_dialog((shown) => ({ ...shown, open: 'delete', section }));
    focus_later(delete_dialog);
  };

  // F2 and Delete on a focused entry: its menu's Rename and Delete, without the menu.
  const key_action = useStableCallback((action: SectionKeyAction, section: SidebarSection) => {
    if (action === 'rename') show_name_dialog(true, section);
    else show_delete_dialog(section);
  });

  const toggle_search = () => {
    set_search_shown(!search_shown);
    if (!search_shown && last_input_was_keyboard()) focus_later(search_input);
  };

  const close_name_dialog = () => {
    close_dialog();
    names.reset('');
  };

  // Acts on the name once every key typed has its answer (at once when none is waiting); a name
  // that all its keys were refused leaves the dialog open, as an empty one does.
  const confirm_with = (act: (name: string) => void) => {
    names.when_settled((name) => {
      if (name === '') return;
      close_dialog();
      act(name);
      names.reset('');
      schedule_refresh();
    });
  };

  const confirm_add = () =>
    confirm_with((name) => {
      void add_new_section(name);
      announce('Section added');
    });

  const confirm_name = () => {
    const { section, rename } = dialog;
    confirm_with((name) => {
      if (rename) void rename_section(section.section_id, name);
      else void duplicate_section(section.section_id, name);
      announce(rename ? 'Section renamed' : 'Section duplicated');
    });
  };

  const confirm_delete = () => {
    const chosen = dialog.section.section_id;
    // From the keyboard, the neighbour takes the focus at once (the next entry, else the one
    // before), so the dialog does not give it back to the entry that goes.
    const neighbour = last_input_was_keyboard()
      ? neighbour_after_removal(
          sections,
          sections.findIndex((entry) => entry.section_id === chosen),
        )
      : undefined;
    close_dialog();
    void delete_section(chosen);
    announce('Section ' + dialog.section.section_title + ' deleted');
    if (neighbour)
      focus_for_keyboard(document.querySelector<HTMLElement>(`.sidebar-item[data-id="${neighbour.section_id}"]`));
    // The open section is gone: a fresh sidebar fetches its own list.
    if (open_section === chosen) go('/sidebar', neighbour ? { focus_section: neighbour.section_id } : undefined);
    else schedule_refresh();
  };

  const rename_word = dialog.rename ? 'Rename' : 'Duplicate';

  return (
    <div className="sidebar">
      <IconBar
        search_shown={search_shown}
        on_search={toggle_search}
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
            <button
              className="sidebar-btn bg-transparent"
              title="Options"
              aria-expanded={options_menu_shown}
              onClick={open_options_menu}
            >
              {icon_of(faEllipsisVertical)}
            </button>
          </div>
          <OptionsMenu shown={options_menu_shown} on_close={() => set_options_menu_shown(false)} />
          <div className={class_names('search-input-wrapper', search_shown && 'show')}>
            <input
              ref={search_input}
              type="text"
              className={class_names('search-input', search_shown && 'show')}
              placeholder="Search"
              aria-label="Search sections"
              autoComplete={autocomplete}
              value={search}
              onChange={(event) => {
                set_search(event.target.value);
                load_sections(event.target.value, true);
              }}
            />
          </div>
          <SectionList
            sections={sections}
            open_section={open_section}
            focus_section={focus_section}
            on_open={open_fields}
            on_menu={open_section_menu}
            on_key_action={key_action}
          />
        </div>
      </div>

      <NameDialog
        title="Add Section"
        confirm_word="Add"
        shown={dialog.open === 'add'}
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
        shown={dialog.open === 'name'}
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
        description={'Section ' + dialog.section.section_title}
        confirm_word="Delete"
        shown={dialog.open === 'delete'}
        on_confirm={confirm_delete}
        on_close={close_dialog}
      />

      <SectionMenu
        shown={section_menu_shown}
        title={dialog.section.section_title}
        on_close={() => set_section_menu_shown(false)}
        on_duplicate={() => show_name_dialog(false)}
        on_rename={() => show_name_dialog(true)}
        on_delete={() => show_delete_dialog()}
      />
    </div>
  );
}
