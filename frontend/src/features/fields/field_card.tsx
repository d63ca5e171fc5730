import { memo, useLayoutEffect, useRef, useState } from 'react';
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
import { useLatest } from '../../hooks/use_latest';
import { class_names } from '../../lib/class_names';
import { icon_node, icon_of } from '../../components/icon';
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
  on_click: () => void;
}

// A card's action bar: <div class="field-actions show|hide"> holding <button class="btn" title="…">
// elements. A view of 200 cards holds well over a thousand of these buttons, so they are plain
// elements that the bar draws itself when it is built (or its set of buttons changes), and one
// handler on the bar runs the clicked button's action. Their icons are drawn once the bar has
// first been shown: hidden bars make up most of a card, and their icons alone took longer to build
// than everything else on the cards.
function ActionBar({ shown, buttons }: { shown: boolean; buttons: BarButton[] }) {
  const bar = useRef<HTMLDivElement>(null);
  const latest = useLatest(buttons);
  const icons_drawn = useEverShown(shown);
  const titles = buttons.map((button) => button.title).join('\n');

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
    if (!icons_drawn) return;
    latest.current.forEach(({ icon }, place) => {
      const element = bar.current!.children[place]!;
      const drawn = element.firstChild ? null : icon_node(icon);
      if (drawn) element.append(drawn);
    });
  }, [icons_drawn, titles, latest]);

  return (
    // The buttons take the clicks; the bar only hands each on to the button's action.
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions
    <div
      ref={bar}
      className={class_names('field-actions', shown ? 'show' : 'hide')}
      onClick={(event) => {
        const element = (event.target as Element).closest('button');
        if (!element || element.parentElement !== event.currentTarget) return;
        latest.current[[...event.currentTarget.children].indexOf(element)]?.on_click();
      }}
    />
  );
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
          { title: 'Toggle password', icon: faEyeSlash, on_click: toggle_password },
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
  const actions_bar = <ActionBar shown={is_open} buttons={buttons} />;

  if (kind === FieldType.SPLIT) {
    return (
      <div className="field-split" id={String(id)} onContextMenu={() => actions.open(id)}>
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
  };
  const value_class = is_open ? 'hide' : 'show';

  return (
    <div className="field-text" onContextMenu={() => actions.open(id)}>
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
