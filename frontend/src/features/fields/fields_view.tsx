import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useParams } from 'react-router';
import { faArrowLeft, faComment, faFont, faKey, faParagraph, faPen, faPlus } from '@fortawesome/free-solid-svg-icons';
import { use_autocomplete_name } from '../../shared/autocomplete';
import { class_names } from '../../shared/class_names';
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
} from '../../shared/commands';
import { focus_when_displayed } from '../../shared/focus';
import { icon_of } from '../../shared/icon';
import { use_latest } from '../../shared/latest';
import { use_go } from '../../shared/navigation';
import { use_view_timers } from '../../shared/timers';
import { FieldType, type Field } from '../../shared/types';
import { SidebarView } from '../sidebar/sidebar_view';
import { FieldCard, type CardActions } from './field_card';

export const POPUP_FOCUS_DELAY_MS = 10;
export const RELOAD_DELAY_MS = 1000;
export const TYPE_DELAY_MS = 5000;

const NO_FIELD = -1;

function is_tag(target: EventTarget, ...tags: string[]): boolean {
  return target instanceof Element && tags.includes(target.tagName);
}

// Values typed since a reload was asked for are newer than its answer, which would otherwise put
// the old text back into the input; the next keystroke would then save the old text too.
interface Edits {
  count: number;
  last: Map<number, number>; // field_id -> count at its latest edit
}

function merge_reload(answer: Field[], shown: Field[], edits: Edits, asked_at: number): Field[] {
  return answer.map((field) => {
    if ((edits.last.get(field.field_id) ?? 0) <= asked_at) return field;
    const local = shown.find((item) => item.field_id === field.field_id);
    return local ? { ...field, field_value: local.field_value } : field;
  });
}

export function FieldsView() {
  const section_id = parseInt(useParams().sectionId ?? '', 10);
  const go = use_go();
  const schedule = use_view_timers();
  const autocomplete = use_autocomplete_name();

  const [fields, set_fields] = useState<Field[]>([]);
  const [open_field, set_open_field] = useState(NO_FIELD);
  const [add_popup_shown, set_add_popup_shown] = useState(false);
  const [options_popup_shown, set_options_popup_shown] = useState(false);
  const [delete_popup_shown, set_delete_popup_shown] = useState(false);
  const [field_name, set_field_name] = useState('');
  const add_popup = useRef<HTMLDivElement>(null);
  const edits = useRef<Edits>({ count: 0, last: new Map() });
  const shown_fields = use_latest(fields);

  const reload = useCallback(() => {
    const asked_at = edits.current.count;
    void get_fields(section_id).then((answer) =>
      set_fields((shown) => merge_reload(answer, shown, edits.current, asked_at)),
    );
  }, [section_id]);

  useEffect(reload, [reload]);

  // The cards are memoized and these actions are made once, so a keystroke draws only its own card
  // again (the list changes in that one entry) and leaves the others and the sidebar alone.
  const actions = useMemo<CardActions>(() => {
    const store_value = (field_id: number, value: string) => {
      const count = ++edits.current.count;
      edits.current.last.set(field_id, count);
      set_fields((list) =>
        list.map((field) => (field.field_id === field_id ? { ...field, field_value: value } : field)),
      );
    };
    const swap_with = (field_id: number, step: -1 | 1) => {
      const list = shown_fields.current;
      const place = list.findIndex((field) => field.field_id === field_id);
      const neighbour = place < 0 ? undefined : list[place + step];
      if (!neighbour) return;
      void swap_order_ids(section_id, field_id, neighbour.field_id).then(reload);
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
        set_options_popup_shown(true);
      },
      show_delete: () => set_delete_popup_shown(true),
      copy: (text) => {
        void clipboard_copy(text);
        set_open_field(NO_FIELD);
      },
      type_later: (read_value) =>
        schedule(() => {
          const text = read_value();
          if (text !== null) void remote_type_text(text);
        }, TYPE_DELAY_MS),
      generate: (field_id) => {
        void secure_password_generator().then((password) => {
          void update_field_value(section_id, field_id, password);
          store_value(field_id, password);
          set_open_field(NO_FIELD);
        });
      },
    };
  }, [section_id, reload, schedule, shown_fields]);

  const show_add_popup = () => {
    set_add_popup_shown(true);
    schedule(() => focus_when_displayed(add_popup.current), POPUP_FOCUS_DELAY_MS);
  };

  const close_name_popups = () => {
    set_add_popup_shown(false);
    set_options_popup_shown(false);
    set_field_name('');
  };

  const add_field_of = (type: FieldType) => {
    void add_field(section_id, field_name, type).then(() => {
      set_field_name('');
      set_add_popup_shown(false);
      schedule(reload, RELOAD_DELAY_MS);
    });
  };

  const rename_open_field = () => {
    void rename_field(section_id, open_field, field_name);
    set_options_popup_shown(false);
    set_field_name('');
    schedule(reload, RELOAD_DELAY_MS);
  };

  const delete_open_field = () => {
    void delete_field(section_id, open_field).then(() => {
      set_open_field(NO_FIELD);
      reload();
    });
    set_delete_popup_shown(false);
  };

  // Both name popups close on Escape, or on a click that lands on neither an input nor a button:
  // the blurred layer, the title, the empty part of the panel, or the icon inside an option.
  const name_popup_closing = {
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === 'Escape') close_name_popups();
    },
    onClick: (event: MouseEvent) => {
      if (!is_tag(event.target, 'INPUT', 'BUTTON')) close_name_popups();
    },
  };

  const name_input = (
    <input
      type="text"
      className="input"
      placeholder="Name the field"
      autoComplete={autocomplete}
      value={field_name}
      onChange={(event) => set_field_name(event.target.value)}
    />
  );

  return (
    <div className="fields-layout">
      <div className="sidebar-wrapper">
        <SidebarView />
      </div>
      <div className="fields">
        <div className="fields-header">
          <button className="btn animate-whoosh" onClick={() => go('/sidebar')}>
            {icon_of(faArrowLeft)}
          </button>
          <button className="btn animate-wiggle" onClick={show_add_popup}>
            {icon_of(faPlus)}
          </button>
        </div>

        <div
          ref={add_popup}
          className={class_names('add-field-popup', add_popup_shown && 'show')}
          tabIndex={0}
          {...name_popup_closing}
        >
          <div className="add-field-sidebar">
            <h2 className="title">Choose a Field Type:</h2>
            {name_input}
            <button className="option" onClick={() => add_field_of(FieldType.TEXT)}>
              {icon_of(faFont)} Text
            </button>
            <button className="option" onClick={() => add_field_of(FieldType.PASSWORD)}>
              {icon_of(faKey)} Password
            </button>
            <button className="option" onClick={() => add_field_of(FieldType.NOTES)}>
              {icon_of(faComment)} Comment
            </button>
            <button className="option" onClick={() => add_field_of(FieldType.SPLIT)}>
              {icon_of(faParagraph)} Splitter
            </button>
          </div>
        </div>

        <div
          className={class_names('add-field-popup', options_popup_shown && 'show')}
          tabIndex={0}
          {...name_popup_closing}
        >
          <div className="add-field-sidebar">
            <h2 className="title">Field Options:</h2>
            {name_input}
            <button className="option" onClick={rename_open_field}>
              {icon_of(faPen)} Rename
            </button>
          </div>
        </div>

        <div
          className={class_names('add-field-popup', delete_popup_shown && 'show')}
          tabIndex={0}
          onKeyDown={(event) => {
            if (event.key === 'Escape') set_delete_popup_shown(false);
          }}
          onClick={(event) => {
            if (!is_tag(event.target, 'BUTTON')) set_delete_popup_shown(false);
          }}
        >
          <div className="add-field-sidebar">
            <h2 className="title">Delete field?</h2>
            <button className="option" onClick={delete_open_field}>
              Yes
            </button>
            <button className="option" onClick={() => set_delete_popup_shown(false)}>
              No
            </button>
          </div>
        </div>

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
    </div>
  );
}
