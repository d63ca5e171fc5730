import { ContextMenu, MenuButton } from '../../components/context_menu';
import { msg_box, open } from '../../lib/commands';
import { APP_VERSION, MAKER_URL } from '../../lib/constants';
import { MessageLevel } from '../../lib/types';

export const UPDATE_NOTICE =
  'This program is currently in early BETA testing. Some features, including the update check, ' +
  'are not yet available. For more information, please visit ' +
  MAKER_URL +
  '. The current version is ' +
  APP_VERSION +
  '.';

// The menu of the Options button beside the title.
export function OptionsMenu({ shown, on_close }: { shown: boolean; on_close: () => void }) {
  return (
    <ContextMenu shown={shown} label="Options" to_the_left on_close={on_close}>
      <MenuButton on_click={() => void msg_box(UPDATE_NOTICE, MessageLevel.INFO)}>Check for Update</MenuButton>
      <MenuButton on_click={() => void open(MAKER_URL)}>Website</MenuButton>
    </ContextMenu>
  );
}

interface SectionMenuProps {
  shown: boolean;
  // The chosen section's title.
  title: string;
  on_close: () => void;
  on_duplicate: () => void;
  on_rename: () => void;
  on_delete: () => void;
}

// The menu of a right-clicked section entry.
export function SectionMenu({ shown, title, on_close, on_duplicate, on_rename, on_delete }: SectionMenuProps) {
  return (
    <ContextMenu shown={shown} label={'Section ' + title} on_close={on_close}>
      <MenuButton on_click={on_duplicate}>Duplicate</MenuButton>
      <MenuButton on_click={on_rename}>Rename</MenuButton>
      <MenuButton on_click={on_delete}>Delete</MenuButton>
    </ContextMenu>
  );
}
