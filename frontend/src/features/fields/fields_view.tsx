import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useOutletContext } from 'react-router';
import { faArrowLeft, faPlus } from '@fortawesome/free-solid-svg-icons';
import { icon_of } from '../../components/icon';
import { useAutocompleteName } from '../../hooks/use_autocomplete_name';
import { useLatest } from '../../hooks/use_latest';
import { useNavigateReplace } from '../../hooks/use_navigate_replace';
import { useViewTimers } from '../../hooks/use_view_timers';
import {
  add_field,
  clipboard_copy,
  delete_field,
  get_fields,
  remote_type_text,
  rename_field,
  secure_password_generator,
  swap_order_ids,
  update_field_value,
} from '../../lib/commands';
import { focus_when_displayed } from '../../lib/focus';
import { focus_for_keyboard, last_input_was_keyboard } from '../../lib/keyboard';
import { announce } from '../../lib/status';
import type { Field, FieldType } from '../../lib/types';
import { FieldCard, type CardActions } from './field_card';
import { AddFieldPopup, DeleteFieldPopup, FieldOptionsPopup } from './field_popups';
import { merge_reload, no_edits, note_edit } from './reload_merge';

export const POPUP_FOCUS_DELAY_MS = 10;
export const RELOAD_DELAY_MS = 1000;
export const TYPE_DELAY_MS = 5000;

const NO_FIELD = -1;

type Popup = 'add' | 'options' | 'delete' | null;

// The cards of one section, drawn beside the sidebar by the section layout, which hands over the
// section's id.
export function FieldsView() {
  const section_id = useOutletContext<number>();
  const go = useNavigateReplace();
  const schedule = useViewTimers();
  const autocomplete = useAutocompleteName();

  const [fields, set_fields] = useState<Field[]>([]);
  const [open_field, set_open_field] = useState(NO_FIELD);
  const [popup, set_popup] = useState<Popup>(null);
  const [field_name, set_field_name] = useState('');
  const add_popup = useRef<HTMLDivElement>(null);
  const options_popup = useRef<HTMLDivElement>(null);
  const delete_popup = useRef<HTMLDivElement>(null);
  // The bar button that moved its field, to be focused again once the cards are in their new
  // order (a card that moves loses the focus).
  const refocus = useRef<Element | null>(null);
  // Where the card deleted from the keyboard stood: the card now there takes the focus.
  const deleted_at = useRef(-1);
  const edits = useRef(no_edits());
  const shown_fields = useLatest(fields);

  const reload = useCallback(() => {
    const asked_at = edits.current.count;
    void get_fields(section_id).then((answer) =>
      set_fields((shown) => merge_reload(answer, shown, edits.current, asked_at)),
    );
  }, [section_id]);

  useEffect(reload, [reload]);

  useLayoutEffect(() => {
    const place = deleted_at.current;
    if (place >= 0) {
      deleted_at.current = -1;
      // Once the bar's own focus return (to the gone card) has had its turn.
      setTimeout(() => {
        if (document.activeElement && document.activeElement !== document.body) return;
        const cards = document.querySelectorAll<HTMLElement>('.fields-content > *');
        const card = cards[Math.min(place, cards.length - 1)];
        const target = card?.classList.contains('field-split')
          ? card
          : card?.querySelector<HTMLElement>('.field-input');
        focus_for_keyboard(target ?? document.querySelector<HTMLElement>('.fields-header .animate-wiggle'));
      }, 0);
    }
    const element = refocus.current;
    if (!(element instanceof HTMLElement) || document.activeElement === element) return;
    refocus.current = null;
    if (element.isConnected) focus_for_keyboard(element);
  }, [fields]);

  // The cards are memoized and these actions are made once, so a keystroke draws only its own card
  // again (the list changes in that one entry) and leaves the others alone.
  const actions = useMemo<CardActions>(() => {
    const store_value = (field_id: number, value: string) => {
      note_edit(edits.current, field_id);
      set_fields((list) =>
        list.map((field) => (field.field_id === field_id ? { ...field, field_value: value } : field)),
      );
    };
    const swap_with = (field_id: number, step: -1 | 1) => {
      const list = shown_fields.current;
      const place = list.findIndex((field) => field.field_id === field_id);
      const neighbour = place < 0 ? undefined : list[place + step];
      if (!neighbour) return;
      const by_keyboard = last_input_was_keyboard();
      void swap_order_ids(section_id, field_id, neighbour.field_id).then(() => {
        if (by_keyboard) refocus.current = document.activeElement;
        announce(step < 0 ? 'Moved left' : 'Moved right');
        reload();
      });
    };
    // Opened from the keyboard, a popup takes the focus as the add-field popup always does.
    const focus_from_keyboard = (popup: { current: HTMLElement | null }) => {
      if (last_input_was_keyboard()) schedule(() => focus_when_displayed(popup.current), POPUP_FOCUS_DELAY_MS);
    };
    return {
      open: set_open_field,
      close: () => set_open_field(NO_FIELD),
      change_value: (field_id, value) => {
        void update_field_value(section_id, field_id, value);
        store_value(field_id, value);
      },
      swap_left: (field_id) => swap_with(field_id, -1),
      swap_right: (field_id) => swap_with(field_id, 1),
      show_options: (field) => {
        set_field_name(field.field_title);
        set_popup('options');
        focus_from_keyboard(options_popup);
      },
      show_delete: () => {
        set_popup('delete');
        focus_from_keyboard(delete_popup);
      },
      copy: (text) => {
        void clipboard_copy(text);
        announce('Copied to clipboard');
        set_open_field(NO_FIELD);
      },
      type_later: (read_value) => {
        announce('Typing in 5 seconds');
        schedule(() => {
          const text = read_value();
          if (text !== null) void remote_type_text(text);
        }, TYPE_DELAY_MS);
      },
      generate: (field_id) => {
        void secure_password_generator().then((password) => {
          void update_field_value(section_id, field_id, password);
          store_value(field_id, password);
          announce('Password generated');
          set_open_field(NO_FIELD);
        });
      },
    };
  }, [section_id, reload, schedule, shown_fields]);

  const show_add_popup = () => {
    set_popup('add');
    schedule(() => focus_when_displayed(add_popup.current), POPUP_FOCUS_DELAY_MS);
  };

  const close_name_popup = () => {
    set_popup(null);
    set_field_name('');
  };

  const add_field_of = (type: FieldType) => {
    void add_field(section_id, field_name, '', type).then(() => {
      set_field_name('');
      // Only this popup: another one may have been opened while the answer was on its way.
      set_popup((shown) => (shown === 'add' ? null : shown));
      announce('Field added');
      schedule(reload, RELOAD_DELAY_MS);
    });
  };

  const rename_open_field = () => {
    void rename_field(section_id, open_field, field_name);
    set_popup(null);
    set_field_name('');
    announce('Field renamed');
    schedule(reload, RELOAD_DELAY_MS);
  };

  const delete_open_field = () => {
    const by_keyboard = last_input_was_keyboard();
    const card = document.getElementById(String(open_field))?.closest('.fields-content > *');
    const place = card?.parentElement ? [...card.parentElement.children].indexOf(card) : -1;
    void delete_field(section_id, open_field).then(() => {
      if (by_keyboard) deleted_at.current = place;
      set_open_field(NO_FIELD);
      announce('Field deleted');
      reload();
    });
    set_popup(null);
  };

  const name_input = { name: field_name, autocomplete, on_name: set_field_name };

  return (
    <div className="fields">
      <div className="fields-header">
        <button
          className="btn animate-whoosh"
          aria-label="Back to the sections"
          onClick={() => go('/sidebar', last_input_was_keyboard() ? { focus_section: section_id } : undefined)}
        >
          {icon_of(faArrowLeft)}
        </button>
        <button className="btn animate-wiggle" aria-label="Add field" onClick={show_add_popup}>
          {icon_of(faPlus)}
        </button>
      </div>

      <AddFieldPopup
        ref={add_popup}
        shown={popup === 'add'}
        on_add={add_field_of}
        on_close={close_name_popup}
        {...name_input}
      />
      <FieldOptionsPopup
        ref={options_popup}
        shown={popup === 'options'}
        on_rename={rename_open_field}
        on_close={close_name_popup}
        {...name_input}
      />
      <DeleteFieldPopup
        ref={delete_popup}
        shown={popup === 'delete'}
        field_title={fields.find((field) => field.field_id === open_field)?.field_title ?? ''}
        on_delete={delete_open_field}
        on_close={() => set_popup(null)}
      />

      <div className="fields-content">
        {fields.map((field) => (
          <FieldCard
            key={field.field_id}
            field={field}
            is_open={field.field_id === open_field}
            autocomplete={autocomplete}
            actions={actions}
          />
        ))}
      </div>
    </div>
  );
}
