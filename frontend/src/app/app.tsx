import { useEffect } from 'react';
import { BrowserRouter, Route, Routes, useLocation } from 'react-router';
import { FieldsView } from '../features/fields/fields_view';
import { LoginView } from '../features/login/login_view';
import { SidebarView } from '../features/sidebar/sidebar_view';
import { show_window } from '../lib/commands';
import { track_input_modality } from '../lib/keyboard';
import { STATUS_ID } from '../lib/status';
import { install_page_rules } from './page_rules';
import { SectionLayout } from './section_layout';

export function App() {
  const location = useLocation();

  // Runs after the first view's own start-up (child effects run first), so the window is shown
  // only once the login view is drawn and has asked for its size. Never wait for an animation
  // frame here: a hidden web view draws none.
  useEffect(() => {
    const remove_rules = install_page_rules();
    const stop_tracking = track_input_modality();
    void show_window();
    return () => {
      stop_tracking();
      remove_rules();
    };
  }, []);

  return (
    <>
      <div className="app-container">
        <Routes key={location.key}>
          <Route path="/" element={<LoginView />} />
          <Route path="/sidebar" element={<SidebarView />} />
          <Route path="/fields/:sectionId" element={<SectionLayout />}>
            <Route index element={<FieldsView />} />
          </Route>
        </Routes>
      </div>
      {/* What a screen reader is told; out of sight and out of the layout. */}
      <div id={STATUS_ID} className="status" role="status" aria-live="polite" aria-atomic="true" />
    </>
  );
}

// The router of the page. A move renders at once, in the event that asked for it, rather than as
// a transition: a transition renders in slices between frames, and with a view of thousands of
// entries to take down and a frame that takes tens of milliseconds to draw, the slices stretched
// the move to several frames before the new view even asked for its data.
export function PageRoot() {
  return (
    <BrowserRouter useTransitions={false}>
      <App />
    </BrowserRouter>
  );
}
