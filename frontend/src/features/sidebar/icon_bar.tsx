import type { MouseEvent } from 'react';
import { faArrowRightFromBracket, faGear, faMagnifyingGlass, faPlus } from '@fortawesome/free-solid-svg-icons';
import type { IconDefinition } from '@fortawesome/fontawesome-svg-core';
import { icon_of } from '../../components/icon';

// Lets the hover light of an icon-bar button follow the pointer.
function track_pointer(event: MouseEvent<HTMLButtonElement>) {
  const button = event.currentTarget;
  const box = button.getBoundingClientRect();
  button.style.setProperty('--mouse-x', `${Math.round(event.clientX - box.left)}px`);
  button.style.setProperty('--mouse-y', `${Math.round(event.clientY - box.top)}px`);
}

interface BarButtonProps {
  title: string;
  effect: string;
  icon: IconDefinition;
  // Whether what the button shows and hides is shown.
  expanded?: boolean;
  on_click: () => void;
}

function BarButton(props: BarButtonProps) {
  return (
    <button
      className={'sidebar-btn ' + props.effect}
      title={props.title}
      aria-expanded={props.expanded}
      onMouseMove={track_pointer}
      onClick={props.on_click}
    >
      {icon_of(props.icon)}
    </button>
  );
}

interface IconBarProps {
  search_shown: boolean;
  on_search: () => void;
  on_add: () => void;
  on_logout: () => void;
  on_settings: () => void;
}

// The narrow column at the window's left edge: Search and Add at the top, Logout and Settings at
// the bottom.
export function IconBar({ search_shown, on_search, on_add, on_logout, on_settings }: IconBarProps) {
  return (
    <div className="sidebar-first">
      <div className="sidebar-first-split-top">
        <BarButton title="Search" effect="move" icon={faMagnifyingGlass} expanded={search_shown} on_click={on_search} />
        <BarButton title="Add" effect="wiggle" icon={faPlus} on_click={on_add} />
      </div>
      <div className="sidebar-first-split-bottom">
        <BarButton title="Logout" effect="jump" icon={faArrowRightFromBracket} on_click={on_logout} />
        <BarButton title="Settings" effect="rotate" icon={faGear} on_click={on_settings} />
      </div>
    </div>
  );
}
