#pragma once

typedef struct _GtkWindow GtkWindow;

namespace keldrin::gtk {

// Tells a screen reader `text` (UTF-8) at once, wherever the keyboard focus is: a notification of the
// window's, which Orca speaks as it appears. The page's own live region is not enough: WebKitGTK
// raises no event when its text changes, and Orca's script for WebKitGTK speaks only what takes
// the focus. Nothing is drawn. Text that is not valid UTF-8 is dropped.
void announce(GtkWindow* window, const char* text);

} // namespace keldrin::gtk
