// The sanitizer options of the GTK suites, one set for all of them.
#if defined(__SANITIZE_ADDRESS__)
// The desktop libraries keep caches and one-time allocations until the process ends. Full stacks let
// the suppressions name the library that made an allocation, so leaks of our own still show.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libexpat.so\n"
           // xdo_free leaves the keyboard description that xdo_new fetched (3.20160805)
           "leak:libxdo.so\n"
           // xdp_portal_create_remote_desktop_session_finish hands out one reference too many (0.6)
           "leak:libportal.so\n"
           // GDK 3 on Wayland leaves a proxy or two of a toplevel that was shown and hidden (3.24)
           "leak:wl_proxy_marshal_array_flags\n";
}
#endif
