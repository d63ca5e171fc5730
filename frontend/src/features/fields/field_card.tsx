import { memo, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  faComment,
  faCopy,
  faEyeSlash,
  faFont,
  faGear,
  faKey,
  faKeyboard,
  faLeftLong,
  faParagraph,
  faRightLeft,
  faRightLong,
  faTrash,
} from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/fontawesome-svg-core';
import { useEverShown } from '../../hooks/use_ever_shown';
import { useFocusReturn } from '../../hooks/use_focus_return';
import { useLatest } from '../../hooks/use_latest';
import { class_names } from '../../lib/class_names';
import { icon_node, icon_of } from '../../components/icon';
import { focus_when_displayed } from '../../lib/focus';
import { arrow_target, focus_for_keyboard, is_menu_key, last_input_was_keyboard } from '../../lib/keyboard';
import { announce } from '../../lib/status';
import { FieldType, type Field } from '../../lib/types';

export interface CardActions {
  open(field_id: number): void;
  close(): void;
  change_value(field_id: number, value: string): void;
  swap_left(field_id: number): void;
  swap_right(field_id: number): void;
  show_options(field: Field): void;
  show_delete(): void;
  copy(text: string): void;
  // Reads the value element when the delay is over, so edits made meanwhile are typed too.
  type_later(read_value: () => string | null): void;
  generate(field_id: number): void;
}

const LABEL_ICONS: Partial<Record<FieldType, IconDefinition>> = {
  [FieldType.TEXT]: faFont,
  [FieldType.PASSWORD]: faKey,
  [FieldType.NOTES]: faComment,
};

const TYPE_LATER_TITLE = 'Type text after 5 seconds automatically';

interface BarButton {
  title: string;
  icon: IconDefinition;
  // For a button that switches something on and off: whether it is on.
  pressed?: boolean;
  on_click: () => void;
}

// A card's action bar: <div class="field-actions show|hide"> holding <button class="btn" title="…">
// elements. A view of 200 cards holds well over a thousand of these buttons, so they are plain
// elements that the bar draws itself when it is built (or its set of buttons changes), and one
// handler on the bar runs the clicked button's action. Their icons are drawn once the bar has
// first been shown: hidden bars make up most of a card, and their icons alone took longer to build
// than everything else on the cards.
//
// The bar is a toolbar named after its field. Opened from the keyboard it takes the focus on its
// first button; the arrows move along it, Escape closes it, and the focus goes back to what
// opened it.
function ActionBar({ shown, label, buttons, on_escape }: ActionBarProps) {
  const bar = useRef<HTMLDivElement>(null);
  const latest = useLatest(buttons);
  const icons_drawn = useEverShown(shown);
  const titles = buttons.map((button) => button.title).join('\n');
  const pressed = buttons.map((button) => String(button.pressed)).join('\n');

  useLayoutEffect(() => {
    const elements = latest.current.map(({ title }) => {
      const element = document.createElement('button');
      element.className = 'btn';
      element.title = title;
      return element;
    });
    bar.current!.replaceChildren(...elements);
  }, [titles, latest]);

  useLayoutEffect(() => {
    latest.current.forEach(({ pressed }, place) => {
      if (pressed !== undefined) bar.current!.children[place]!.setAttribute('aria-pressed', String(pressed));
    });
  }, [titles, pressed, latest]);

  useFocusReturn(bar, shown);
  useLayoutEffect(() => {
    if (shown && last_input_was_keyboard()) focus_when_displayed(bar.current!.firstElementChild as HTMLElement);
  }, [shown]);

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      on_escape();
      return;
    }
    const elements = [...event.currentTarget.children] as HTMLElement[];
    const target = arrow_target(elements, document.activeElement, event.key, { vertical: false, wrap: true });
    if (!target) return;
    event.preventDefault();
    focus_for_keyboard(target);
  };

  useLayoutEffect(() => {
    if (!icons_drawn) return;
    latest.current.forEach(({ icon }, place) => {
      const element = bar.current!.children[place]!;
      const drawn = element.firstChild ? null : icon_node(icon);
      if (drawn) element.append(drawn);
    });
  }, [icons_drawn, titles, latest]);

  return (
    // The buttons take the clicks (and Enter and Space, as buttons do); the bar only hands each on
    // to the button's action.
    <div
      ref={bar}
      className={class_names('field-actions', shown ? 'show' : 'hide')}
      role="toolbar"
      aria-label={label}
      onKeyDown={on_key_down}
      onClick={(event) => {
        const element = (event.target as Element).closest('button');
        if (!element || element.parentElement !== event.currentTarget) return;
        latest.current[[...event.currentTarget.children].indexOf(element)]?.on_click();
      }}
    />
  );
}

interface ActionBarProps {
  shown: boolean;
  label: string;
  buttons: BarButton[];
  on_escape: () => void;
}

interface CardProps {
  field: Field;
  is_open: boolean;
  autocomplete: string;
  actions: CardActions;
}

// Memoized: the view hands every card the same actions and autocomplete name, and a new field
// object only to the card whose value changed, so a keystroke draws one card again.
export const FieldCard = memo(function FieldCard({ field, is_open, autocomplete, actions }: CardProps) {
  const value_element = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  // Belongs to this card, so a reveal lasts across reloads until the view is rebuilt.
  const [revealed, set_revealed] = useState(false);
  const id = field.field_id;
  const kind = field.field_type;
  const label_icon = LABEL_ICONS[kind];
  if (kind !== FieldType.SPLIT && !label_icon) return null;

  const is_password = kind === FieldType.PASSWORD;
  const read_value = () => value_element.current?.value ?? null;
  const toggle_password = () => {
    set_revealed(!revealed);
    announce(revealed ? 'Password hidden' : 'Password shown');
    actions.close();
  };
  const no_buttons: BarButton[] = [];
  const buttons: BarButton[] = [
    { title: 'Close menu', icon: faRightLeft, on_click: actions.close },
    { title: 'Swap left', icon: faLeftLong, on_click: () => actions.swap_left(id) },
    { title: 'Swap right', icon: faRightLong, on_click: () => actions.swap_right(id) },
    { title: 'Options', icon: faGear, on_click: () => actions.show_options(field) },
    { title: 'Delete', icon: faTrash, on_click: actions.show_delete },
    ...(is_password
      ? [
          { title: 'Toggle password', icon: faEyeSlash, pressed: revealed, on_click: toggle_password },
          { title: 'Copy to clipboard', icon: faCopy, on_click: () => actions.copy(read_value() ?? '') },
        ]
      : no_buttons),
    ...(kind !== FieldType.SPLIT
      ? [{ title: TYPE_LATER_TITLE, icon: faKeyboard, on_click: () => actions.type_later(read_value) }]
      : no_buttons),
    ...(is_password
      ? [{ title: 'Generate secure password', icon: faKey, on_click: () => actions.generate(id) }]
      : no_buttons),
  ];
  const name = kind === FieldType.SPLIT ? ('Splitter ' + field.field_title).trim() : field.field_title;
  const actions_bar = (
    <ActionBar shown={is_open} label={'Actions: ' + name} buttons={buttons} on_escape={actions.close} />
  );
  // The Menu key or Shift+F10 opens the bar, as a right-click does.
  const on_key_down = (event: KeyboardEvent) => {
    if (!is_menu_key(event)) return;
    event.preventDefault();
    actions.open(id);
  };

  if (kind === FieldType.SPLIT) {
    return (
      // A splitter holds no input: the card itself takes the focus, so that its bar can be opened.
      // A reader speaks it as a named horizontal separator ("splitter" to Orca); a group's focus
      // is not spoken at all. A separator's content is hidden from readers, so while its bar is
      // open the card is a group, which shows the bar's buttons.
      <div
        className="field-split"
        id={String(id)}
        tabIndex={0}
        role={is_open ? 'group' : 'separator'}
        aria-label={name}
        aria-orientation={is_open ? undefined : 'horizontal'}
        onContextMenu={() => actions.open(id)}
        onKeyDown={on_key_down}
      >
        {icon_of(faParagraph, is_open ? 'hide' : 'show')}
        {actions_bar}
      </div>
    );
  }

  const value_props = {
    ref: value_element,
    id: String(id),
    name: autocomplete,
    autoComplete: autocomplete,
    value: field.field_value,
    onChange: (event: { target: { value: string } }) => actions.change_value(id, event.target.value),
    // A title names its value through the label; a value without one is still named for a reader.
    ...(field.field_title.trim() === '' ? { 'aria-label': 'Untitled field' } : {}),
  };
  const value_class = is_open ? 'hide' : 'show';

  return (
    // Its value element takes the focus and its keys.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div className="field-text" onContextMenu={() => actions.open(id)} onKeyDown={on_key_down}>
      <label className="field-label" htmlFor={String(id)}>
        {icon_of(label_icon!)}
        {' ' + field.field_title}
      </label>
      {kind === FieldType.NOTES ? (
        <textarea className={class_names('field-input', 'textarea', value_class)} {...value_props} />
      ) : (
        <input
          className={class_names('field-input', value_class)}
          type={is_password && !revealed ? 'password' : 'text'}
          {...value_props}
        />
      )}
      {actions_bar}
    </div>
  );
});
