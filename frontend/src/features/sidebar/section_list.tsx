import { memo, type MouseEvent } from 'react';
import { faFilePen } from '@fortawesome/free-solid-svg-icons';
import { icon_of } from '../../components/icon';
import type { SidebarSection } from '../../lib/types';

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
  on_open: (section_id: number) => void;
  on_menu: (event: MouseEvent, section: SidebarSection) => void;
}

// The list can hold thousands of entries: it is drawn again only when its answer changes, and its
// entries share two handlers on the list instead of holding two each.
export const SectionList = memo(function SectionList({ sections, open_section, on_open, on_menu }: SectionListProps) {
  const section_of = (event: MouseEvent) => {
    const entry = (event.target as Element).closest<HTMLElement>('.sidebar-item');
    return entry ? sections.find((section) => String(section.section_id) === entry.dataset.id) : undefined;
  };
  // The entries are plain blocks that open with the mouse only; the keyboard has no way to them.
  return (
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions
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
