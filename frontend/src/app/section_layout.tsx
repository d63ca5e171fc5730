import { Outlet, useParams } from 'react-router';
import { SidebarView } from '../features/sidebar/sidebar_view';

// The layout of /fields/:sectionId: the sidebar, with the open section marked, beside the view
// of that section's fields, which takes the id from the outlet.
export function SectionLayout() {
  const section_id = parseInt(useParams().sectionId ?? '', 10);
  return (
    <div className="fields-layout">
      <div className="sidebar-wrapper">
        <SidebarView open_section={section_id} />
      </div>
      <Outlet context={section_id} />
    </div>
  );
}
