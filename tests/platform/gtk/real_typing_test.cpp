// Typing into a real window on real desktops, table by table: every value of the table either
// arrives exactly in the target window or is refused with the error box and nothing typed.
//
//   test_gtk_typing --desktop=x11 --layout=de     on the X display it is given (Xvfb), whose
//                                                 keyboard it sets to the layout with setxkbmap
//   test_gtk_typing --desktop=gnome --layout=de   on a GNOME stack that it starts itself: a
//                                                 headless mutter whose layout comes from a
//                                                 locale service of its own, the GNOME backend
//                                                 of xdg-desktop-portal and the portal, on private
//                                                 session and system buses
//
// The target is typing_target, a GTK text view in its own process; what it received is read from
// the file it keeps. Exits 77 (skipped) where the desktop's programs are not installed.
#include "commands/command_context.h"
#include "commands/desktop_commands.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/keyboard_layout.h"
#include "support/fakes.h"
#include "support/gtk/fake_portal.h"
#include "support/process.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <sys/mman.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace keldrin::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Options {
    bool gnome = false;
    std::string layout = "us";
    std::filesystem::path folder; // the target's files, the runtime folder
} options;

template <typename Done> bool wait_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void die_with_parent(gpointer) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A program of the desktop, ended with the test.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& log) {
        gchar** environment = g_get_environ();
        for (const auto& [name, value] : env)
            environment = value.empty() ? g_environ_unsetenv(environment, name.c_str())
                                        : g_environ_setenv(environment, name.c_str(), value.c_str(), TRUE);
        std::vector<const gchar*> args;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        GError* error = nullptr;
        GPid pid = 0;
        if (!g_spawn_async_with_fds(nullptr, const_cast<gchar**>(args.data()), environment,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                    die_with_parent, nullptr, &pid, -1, log_fd, log_fd, &error)) {
            std::cerr << "cannot start " << argv[0] << ": " << error->message << "\n";
            g_error_free(error);
        } else {
            m_pid = pid;
        }
        if (log_fd >= 0) close(log_fd);
        g_strfreev(environment);
    }
    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    Child& operator=(Child&& other) noexcept {
        std::swap(m_pid, other.m_pid);
        return *this;
    }
    ~Child() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// org.freedesktop.locale1 on the private system bus, answering with the keyboard layout: where
// mutter takes its keymap from when no GNOME Shell sets one.
class Locale1 {
public:
    Locale1(const std::string& address, const std::string& layout) : m_layout(layout) {
        m_thread = std::thread([this, address] { serve(address); });
        std::unique_lock lock(m_mutex);
        m_ready_cv.wait(lock, [this] { return m_ready; });
    }
    ~Locale1() {
        if (m_loop != nullptr) g_main_loop_quit(m_loop);
        m_thread.join();
    }

private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static constexpr char xml[] = R"(<node><interface name="org.freedesktop.locale1">
            <property name="X11Layout" type="s" access="read"/>
            <property name="X11Model" type="s" access="read"/>
            <property name="X11Variant" type="s" access="read"/>
            <property name="X11Options" type="s" access="read"/></interface></node>)";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            nullptr,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
               gpointer data) -> GVariant* {
                const auto* self = static_cast<Locale1*>(data);
                if (g_str_equal(property, "X11Layout")) return g_variant_new_string(self->m_layout.c_str());
                if (g_str_equal(property, "X11Model")) return g_variant_new_string("pc105");
                return g_variant_new_string("");
            },
            nullptr,
            {}};
        if (bus != nullptr) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/locale1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.locale1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr);
            if (owned != nullptr) g_variant_unref(owned);
        }
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        m_ready_cv.notify_all();
        g_main_loop_run(m_loop);
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string m_layout;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready_cv;
    bool m_ready = false;
    GMainLoop* m_loop = nullptr;
};

// A session of mutter's own remote-desktop API, open for the whole run: it gives the headless
// compositor its keyboard (a client's first keys are lost while it has none), and it is how the
// test answers the desktop's question, as the user would with the keys.
class MutterKeyboard {
public:
    // Opens a session of the running mutter's (again, for a mutter started anew).
    bool open() {
        if (m_bus != nullptr) g_object_unref(m_bus);
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (m_bus == nullptr) return false;
        GVariant* created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                 "CreateSession", nullptr);
        if (created == nullptr) return false;
        const gchar* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        m_session = path;
        g_variant_unref(created);
        GVariant* started = call(m_session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
        if (started == nullptr) return false;
        g_variant_unref(started);
        return true;
    }
    ~MutterKeyboard() {
        if (m_bus != nullptr) g_object_unref(m_bus);
    }

    void key(std::uint32_t keysym, bool press) {
        if (GVariant* done = call(m_session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                                  g_variant_new("(ub)", keysym, press ? TRUE : FALSE)))
            g_variant_unref(done);
        std::this_thread::sleep_for(50ms);
    }
    void tap(std::uint32_t keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    // A key by its place on the keyboard (an evdev code), whatever the layout puts there.
    void press_code(std::uint32_t code, bool press) {
        if (GVariant* done = call(m_session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                  "NotifyKeyboardKeycode", g_variant_new("(ub)", code, press ? TRUE : FALSE)))
            g_variant_unref(done);
        std::this_thread::sleep_for(50ms);
    }
    void tap_code(std::uint32_t code) {
        press_code(code, true);
        press_code(code, false);
    }

private:
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
                                                      &error);
        if (reply == nullptr) {
            std::cerr << "mutter's " << method << " failed: " << error->message << "\n";
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_session;
};

// The target window's process.
class Target {
public:
    bool start(const std::map<std::string, std::string>& env) {
        m_file = options.folder / "received";
        m_child = Child({KELDRIN_TYPING_TARGET, m_file.string()}, env, options.folder / "target.log");
        return wait_until([&] { return focused(); }, 20s);
    }
    std::string text() const { return read_file(m_file); }
    bool focused() const { return read_file(m_file.string() + ".focus") == "1"; }
    bool running() const { return m_child.running(); }
    void clear() {
        kill(m_child.pid(), SIGUSR1);
        wait_until([&] { return text().empty(); }, 5s);
    }

private:
    std::filesystem::path m_file;
    Child m_child;
};

// Everything the run needs, started before the first test.
struct Stack {
    std::unique_ptr<PrivateBus> session_bus;
    std::unique_ptr<PrivateBus> system_bus;
    std::unique_ptr<Locale1> locale;
    std::vector<Child> programs;
    MutterKeyboard mutter_keyboard;
    Target target;
    std::string failure;
};
Stack* stack = nullptr;

bool name_has_owner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// The name of a layout ("German"), as libxkbcommon gives it.
std::string layout_name(const char* layout) {
    const gtk::XkbContext context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    const auto keymap = gtk::keymap_from_names(context.get(), layout);
    const char* name = keymap ? xkb_keymap_layout_get_name(keymap.get(), 0) : nullptr;
    return name != nullptr ? name : "";
}

// The name of the first layout of the keymap that the compositor (WAYLAND_DISPLAY) gives its seat's
// keyboard; empty when it gives none.
std::string compositor_layout_name() {
    struct Client {
        wl_seat* seat = nullptr;
        wl_keyboard* keyboard = nullptr;
        std::string name;
    } client;
    static const wl_keyboard_listener keyboard_listener = {
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            auto* c = static_cast<Client*>(data);
            void* text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
                             ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
            if (text != MAP_FAILED) {
                const gtk::XkbContext context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
                const gtk::XkbKeymap keymap{xkb_keymap_new_from_buffer(
                    context.get(), static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)};
                const char* name = keymap ? xkb_keymap_layout_get_name(keymap.get(), 0) : nullptr;
                c->name = name != nullptr ? name : "";
                munmap(text, size);
            }
            close(fd);
        },
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};
    static const wl_seat_listener seat_listener = {
        [](void* data, wl_seat* seat, std::uint32_t capabilities) {
            auto* c = static_cast<Client*>(data);
            if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && c->keyboard == nullptr) {
                c->keyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(c->keyboard, &keyboard_listener, c);
            }
        },
        [](void*, wl_seat*, const char*) {}};
    static const wl_registry_listener registry_listener = {
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* c = static_cast<Client*>(data);
            if (c->seat != nullptr || std::string_view(interface) != wl_seat_interface.name) return;
            c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(c->seat, &seat_listener, c);
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return "";
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &client);
    for (int trip = 0; trip < 4 && client.name.empty(); ++trip) wl_display_roundtrip(display);
    if (client.keyboard != nullptr) wl_keyboard_destroy(client.keyboard);
    if (client.seat != nullptr) wl_seat_destroy(client.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return client.name;
}

std::string start_gnome(Stack& s) {
    const std::filesystem::path runtime = options.folder / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    s.session_bus = std::make_unique<PrivateBus>();
    s.system_bus = std::make_unique<PrivateBus>();
    if (s.session_bus->address().empty() || s.system_bus->address().empty()) return "no private D-Bus buses";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", s.session_bus->address().c_str(), TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", s.system_bus->address().c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_unsetenv("DISPLAY");
    s.locale = std::make_unique<Locale1>(s.system_bus->address(), options.layout);

    // mutter asks the locale service for the layout once, giving it 100 ms: on a loaded machine
    // the answer can come too late, and mutter keeps its default (us). Such a mutter is started
    // again, so that the layout under test is the one typed on.
    const std::string wanted = layout_name(options.layout.c_str());
    std::string given;
    for (int attempt = 0; attempt < 4 && given != wanted; ++attempt) {
        if (!s.programs.empty()) {
            std::cerr << "mutter took the layout " << given << " instead of " << wanted << ": started again\n";
            s.programs.clear();
        }
        const std::string socket = "wayland-keldrin-" + std::to_string(attempt);
        s.programs.emplace_back(std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11",
                                                         "--virtual-monitor", "1024x768", "--wayland-display",
                                                         socket},
                                std::map<std::string, std::string>{}, options.folder / "mutter.log");
        if (!wait_until([&] { return std::filesystem::exists(runtime / socket) &&
                                     name_has_owner("org.gnome.Mutter.RemoteDesktop"); },
                        30s))
            return "mutter did not start (see mutter.log)";
        g_setenv("WAYLAND_DISPLAY", socket.c_str(), TRUE);
        if (!s.mutter_keyboard.open()) return "mutter's remote-desktop session did not open";
        // Its keyboard comes with its first key; until then the seat has none.
        s.mutter_keyboard.tap(XKB_KEY_Shift_L);
        given = compositor_layout_name();
    }
    if (given != wanted) return "mutter did not take the layout " + wanted + " but " + given;

    // Started here rather than by the bus: without WAYLAND_DISPLAY the GNOME backend offers no
    // RemoteDesktop.
    s.programs.emplace_back(std::vector<std::string>{"/usr/libexec/xdg-permission-store", "--replace"},
                            std::map<std::string, std::string>{}, options.folder / "portal.log");
    s.programs.emplace_back(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal-gnome", "--replace"},
                            std::map<std::string, std::string>{}, options.folder / "portal.log");
    if (!wait_until([] { return name_has_owner("org.freedesktop.impl.portal.desktop.gnome"); }, 30s))
        return "xdg-desktop-portal-gnome did not start (see portal.log)";
    s.programs.emplace_back(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"},
                            std::map<std::string, std::string>{}, options.folder / "portal.log");
    if (!wait_until([] { return name_has_owner("org.freedesktop.portal.Desktop"); }, 30s))
        return "xdg-desktop-portal did not start (see portal.log)";
    if (!s.target.start({{"GDK_BACKEND", "wayland"}})) return "the target window did not get the focus";
    return {};
}

// The layout that the X keyboard has beside the one under test, as a second group.
std::string second_layout() {
    return options.layout == "ru" ? "us" : "ru";
}

std::string start_x11(Stack& s) {
    if (g_getenv("DISPLAY") == nullptr) return "no X display";
    // The X server goes back to its own keymap whenever its last client leaves: GTK's connection
    // (opened before this) keeps the layout set. A second layout, as most users of these have,
    // gives the group something to switch to.
    const auto set =
        run_process("/usr/bin/setxkbmap", {"-layout", options.layout + "," + second_layout()}, "");
    if (set.exit_status != 0) return "setxkbmap failed: " + set.err;
    if (!s.target.start({{"GDK_BACKEND", "x11"}})) return "the target window did not get the focus";
    return {};
}

// ---------------------------------------------------------------------------------------------
// The table

struct Value {
    const char* name;
    const char* text;
};

const Value values[] = {
    {"ASCII", "Pass word 1!"},  {"Latin-1", "Grüße ÄÖ"},   {"euro", "€ 100"},         {"arrow", "a→b"},
    {"Cyrillic", "пароль Ж"},   {"emoji", "ok😀"},         {"tab and return", "1\t2\n3"},
};

// What each desktop and layout types exactly; every other value is refused with nothing typed.
std::set<std::string> typed_values() {
    if (!options.gnome)
        // XTest: a keysym that the map lacks is typed through a keycode lent to it.
        return {"ASCII", "Latin-1", "euro", "arrow", "Cyrillic", "emoji", "tab and return"};
    // The portal: only what the active layout's keys carry (evdev keymaps give every layout a € key).
    if (options.layout == "us") return {"ASCII", "euro", "tab and return"};
    if (options.layout == "de") return {"ASCII", "Latin-1", "euro", "arrow", "tab and return"};
    if (options.layout == "ru") return {"euro", "Cyrillic", "tab and return"};
    return {};
}

// A window of the test's own process, standing in for Keldrin's: the compositor tells an app the
// keyboard's locks only while one of its windows has the focus, as Keldrin's has when its button
// is pressed. Hidden again, it gives the focus back to the target.
class OwnWindow {
public:
    OwnWindow() = default;
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    ~OwnWindow() {
        if (m_window == nullptr) return;
        gtk_widget_destroy(m_window);
        // The compositor's answers to the window's last requests.
        wait_until([] { return false; }, 200ms);
    }
    bool focus() {
        if (m_window == nullptr) {
            m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(m_window), 200, 100);
        }
        gtk_widget_show(m_window);
        gtk_window_present(GTK_WINDOW(m_window));
        return wait_until([&] { return gtk_window_is_active(GTK_WINDOW(m_window)); }, 20s);
    }
    bool leave() {
        gtk_widget_hide(m_window);
        return wait_until([] { return stack->target.focused(); }, 20s);
    }
    // As this app was last told.
    bool caps_lock() const { return gdk_keymap_get_caps_lock_state(keymap()); }
    bool num_lock() const { return gdk_keymap_get_num_lock_state(keymap()); }

private:
    static GdkKeymap* keymap() { return gdk_keymap_get_for_display(gdk_display_get_default()); }
    GtkWidget* m_window = nullptr;
};

class RealTyping : public ::testing::Test {
protected:
    void SetUp() override {
        if (!stack->failure.empty()) GTEST_FAIL() << stack->failure;
        ASSERT_TRUE(stack->target.running());
        if (options.gnome) {
            ASSERT_TRUE(own_window.focus()) << "the test's own window did not get the focus";
            ASSERT_TRUE(own_window.leave()) << "the target did not get the focus back";
        }
        ASSERT_TRUE(wait_until([] { return stack->target.focused(); }, 10s)) << "the target lost the focus";
        stack->target.clear();
    }

    // Runs the typing command as the page calls it; gives what the target received.
    std::string type(std::string_view text, bool expect_keys) {
        out.str("");
        desktop.messages.clear();
        remote_type_text(context, text);
        if (expect_keys) wait_until([&] { return stack->target.text() == text; }, 15s);
        else std::this_thread::sleep_for(1s); // anything sent would have arrived by now
        return stack->target.text();
    }

    // Shows messages as the fake does; types through the real GTK desktop.
    struct Desktop : FakeDesktop {
        std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent> events) override {
            return gtk_desktop.send_key_events(events);
        }
        gtk::GtkDesktop gtk_desktop;
    } desktop;
    std::ostringstream out;
    std::ostringstream err;
    CommandContext context{desktop, DebugLog{out, err}, {}};
    OwnWindow own_window;
};

// Answers the desktop's question with the keys, once its dialog has taken the focus from the
// target: the switch "Allow remote interaction" starts off and "Share" insensitive; Escape refuses.
std::thread answer_the_question(bool allow) {
    return std::thread([allow] {
        if (!wait_until([] { return !stack->target.focused(); }, 30s)) return;
        std::this_thread::sleep_for(1500ms); // the dialog settles
        // By their places (evdev codes), as the user presses them whatever the layout.
        constexpr std::uint32_t escape = 1, tab = 15, enter = 28, space = 57;
        MutterKeyboard& keys = stack->mutter_keyboard;
        if (!allow) {
            keys.tap_code(escape);
            return;
        }
        // The switch on, then past Cancel to Share. (Its mnemonic, Alt+S, does nothing where the
        // layout has no S, as on ru.)
        keys.tap_code(tab);
        keys.tap_code(space);
        keys.tap_code(tab);
        keys.tap_code(tab);
        keys.tap_code(enter);
    });
}

TEST_F(RealTyping, TheDesktopAsksOnceAndARefusalTypesNothing) {
    if (!options.gnome) GTEST_SKIP() << "X11 asks nothing";
    auto refusing = answer_the_question(false);
    // Digits: every layout has them.
    EXPECT_EQ(type("12", false), "");
    refusing.join();
    EXPECT_THAT(desktop.messages, ElementsAre(ShownMessage{std::string(message_box_title), "Error typing text",
                                                           platform::MessageIcon::Error}));
    EXPECT_THAT(lines_of(out.str()), ElementsAre("Error typing text: the desktop did not allow typing: the request "
                                                 "was refused or cancelled on the desktop"));

    ASSERT_TRUE(wait_until([] { return stack->target.focused(); }, 10s));
    auto allowing = answer_the_question(true);
    EXPECT_EQ(type("1", true), "1");
    allowing.join();
    EXPECT_THAT(desktop.messages, IsEmpty());
}

TEST_F(RealTyping, EveryValueArrivesExactlyOrIsRefusedWithNothingTyped) {
    // On GNOME the question is asked by the first typing of this desktop object.
    std::thread answering;
    if (options.gnome) answering = answer_the_question(true);
    const auto typed = typed_values();
    for (const Value& value : values) {
        SCOPED_TRACE(std::string(value.name) + " on " + options.layout);
        ASSERT_TRUE(wait_until([] { return stack->target.focused(); }, 30s));
        stack->target.clear();
        const bool exact = typed.contains(value.name);
        const std::string received = type(value.text, exact);
        std::cout << "[ received ] " << (options.gnome ? "gnome " : "x11 ") << options.layout << " " << value.name
                  << ": " << (received.empty() && !exact ? "(refused)" : received) << "\n";
        if (exact) {
            EXPECT_EQ(received, value.text);
            EXPECT_THAT(desktop.messages, IsEmpty());
            EXPECT_THAT(lines_of(out.str()), IsEmpty());
        } else {
            EXPECT_EQ(received, "");
            EXPECT_THAT(desktop.messages,
                        ElementsAre(ShownMessage{std::string(message_box_title), "Error typing text",
                                                 platform::MessageIcon::Error}));
            EXPECT_THAT(lines_of(out.str()),
                        ElementsAre("Error typing text: a character of the text is not on the keyboard layout, so "
                                    "none of it was typed"));
        }
    }
    if (answering.joinable()) answering.join();
}

// The same through the portal: Caps Lock and Num Lock on or off when the user leaves Keldrin, the
// text arrives exactly and the locks are as they were.
TEST_F(RealTyping, PortalTypesExactlyWhateverTheLocksAndGivesThemBack) {
    if (!options.gnome) GTEST_SKIP() << "the portal";
    std::thread answering = answer_the_question(true);
    const std::string text = options.layout == "ru" ? "пароль Ж 1" : "Pass word 1";
    struct Locks {
        bool caps;
        bool num;
    };
    for (const Locks locks : {Locks{false, false}, Locks{true, false}, Locks{false, true}, Locks{true, true},
                              Locks{false, false}}) {
        const std::string name = std::string("Caps Lock ") + (locks.caps ? "on" : "off") + ", Num Lock " +
                                 (locks.num ? "on" : "off");
        SCOPED_TRACE(name + " on " + options.layout);
        ASSERT_TRUE(own_window.focus());
        if (own_window.caps_lock() != locks.caps) stack->mutter_keyboard.tap(XKB_KEY_Caps_Lock);
        if (own_window.num_lock() != locks.num) stack->mutter_keyboard.tap(XKB_KEY_Num_Lock);
        ASSERT_TRUE(wait_until([&] { return own_window.caps_lock() == locks.caps && own_window.num_lock() == locks.num; },
                               10s));
        ASSERT_TRUE(own_window.leave());
        stack->target.clear();
        const std::string received = type(text, true);
        if (answering.joinable()) answering.join();
        std::cout << "[ received ] gnome " << options.layout << " " << name << ": " << received << "\n";
        EXPECT_EQ(received, text);
        EXPECT_THAT(desktop.messages, IsEmpty());
        EXPECT_THAT(lines_of(out.str()), IsEmpty());
        ASSERT_TRUE(own_window.focus());
        EXPECT_EQ(own_window.caps_lock(), locks.caps);
        EXPECT_EQ(own_window.num_lock(), locks.num);
        ASSERT_TRUE(own_window.leave());
    }
    if (answering.joinable()) answering.join();
}

// ---------------------------------------------------------------------------------------------
// The keyboard's state on X11: whatever the user has locked, latched or holds down, the text
// arrives exactly, and afterwards the X server's keyboard is as it was.

// What the user's keyboard is in: what typing must give back.
struct X11Keyboard {
    unsigned locked_mods = 0;
    unsigned latched_mods = 0;
    unsigned base_mods = 0;
    int locked_group = 0;
    int latched_group = 0;
    std::array<char, 32> pressed{};
    std::vector<KeySym> keymap;
    std::vector<KeyCode> modifier_map;
    bool operator==(const X11Keyboard&) const = default;
};

X11Keyboard read_x11_keyboard(Display* display) {
    X11Keyboard keyboard;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    keyboard.locked_mods = state.locked_mods;
    keyboard.latched_mods = state.latched_mods;
    keyboard.base_mods = state.base_mods;
    keyboard.locked_group = state.locked_group;
    keyboard.latched_group = state.latched_group;
    XQueryKeymap(display, keyboard.pressed.data());
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int per_keycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_keycode);
    keyboard.keymap.assign(syms, syms + (high - low + 1) * per_keycode);
    XFree(syms);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    keyboard.modifier_map.assign(modifiers->modifiermap, modifiers->modifiermap + 8 * modifiers->max_keypermod);
    XFreeModifiermap(modifiers);
    return keyboard;
}

std::ostream& operator<<(std::ostream& out, const X11Keyboard& keyboard) {
    out << "locked mods " << keyboard.locked_mods << ", latched mods " << keyboard.latched_mods << ", base mods "
        << keyboard.base_mods << ", locked group " << keyboard.locked_group << ", latched group "
        << keyboard.latched_group << ", keys down:";
    for (unsigned code = 0; code < 256; ++code)
        if ((keyboard.pressed[code / 8] & (1 << (code % 8))) != 0) out << " " << code;
    return out << ", " << keyboard.keymap.size() << " keysyms on the map";
}

unsigned modifier_of(Display* display, KeySym keysym, unsigned otherwise) {
    const unsigned mask = XkbKeysymToModifiers(display, keysym);
    return mask != 0 ? mask : otherwise;
}

void hold_key(Display* display, KeySym keysym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
}

// One state of the keyboard, put on before the typing and taken off after the check.
struct KeyboardCase {
    const char* name;
    void (*apply)(Display*, bool on);
};

void lock(Display* display, unsigned mask, bool on) {
    XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
}

const KeyboardCase keyboard_cases[] = {
    {"nothing locked", [](Display*, bool) {}},
    {"Caps Lock", [](Display* d, bool on) { lock(d, LockMask, on); }},
    {"Shift locked", [](Display* d, bool on) { lock(d, ShiftMask, on); }},
    {"Num Lock", [](Display* d, bool on) { lock(d, modifier_of(d, XK_Num_Lock, Mod2Mask), on); }},
    {"level 3 locked", [](Display* d, bool on) { lock(d, modifier_of(d, XK_ISO_Level3_Shift, Mod5Mask), on); }},
    {"level 5 locked", [](Display* d, bool on) { lock(d, modifier_of(d, XK_ISO_Level5_Shift, Mod3Mask), on); }},
    {"Shift latched",
     [](Display* d, bool on) { XkbLatchModifiers(d, XkbUseCoreKbd, ShiftMask, on ? ShiftMask : 0); }},
    {"second layout", [](Display* d, bool on) { XkbLockGroup(d, XkbUseCoreKbd, on ? 1 : 0); }},
    {"Shift held", [](Display* d, bool on) { hold_key(d, XK_Shift_L, on); }},
    {"AltGr held", [](Display* d, bool on) { hold_key(d, XK_ISO_Level3_Shift, on); }},
    {"Control held", [](Display* d, bool on) { hold_key(d, XK_Control_L, on); }},
    {"Caps Lock, second layout and Shift held",
     [](Display* d, bool on) {
         lock(d, LockMask, on);
         XkbLockGroup(d, XkbUseCoreKbd, on ? 1 : 0);
         hold_key(d, XK_Shift_L, on);
     }},
};

TEST_F(RealTyping, X11TypesExactlyWhateverTheKeyboardStateAndGivesItBack) {
    if (options.gnome) GTEST_SKIP() << "the X server's keyboard";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Cased letters of each layout's own and of the other (typed on the second group or through a
    // lent keycode), digits and punctuation, and AltGr characters.
    const std::string text = "Pass word 1! Grüße Жж €→";
    const X11Keyboard untouched = read_x11_keyboard(display);
    for (const KeyboardCase& state : keyboard_cases) {
        SCOPED_TRACE(std::string(state.name) + " on " + options.layout + "," + second_layout());
        ASSERT_TRUE(wait_until([] { return stack->target.focused(); }, 10s));
        stack->target.clear();
        state.apply(display, true);
        XSync(display, False);
        const X11Keyboard before = read_x11_keyboard(display);
        const std::string received = type(text, true);
        std::cout << "[ received ] x11 " << options.layout << " " << state.name << ": " << received << "\n";
        EXPECT_EQ(received, text);
        EXPECT_THAT(desktop.messages, IsEmpty());
        EXPECT_THAT(lines_of(out.str()), IsEmpty());
        EXPECT_EQ(read_x11_keyboard(display), before);
        state.apply(display, false);
        XSync(display, False);
        EXPECT_EQ(read_x11_keyboard(display), untouched);
    }
    XCloseDisplay(display);
}

} // namespace
} // namespace keldrin::testing


int main(int argc, char** argv) {
    using namespace keldrin::testing;
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--desktop=gnome") options.gnome = true;
        else if (arg.starts_with("--layout=")) options.layout = std::string(arg.substr(9));
    }
    gchar* mutter = g_find_program_in_path("mutter");
    const bool have_mutter = mutter != nullptr;
    g_free(mutter);
    if (options.gnome && (!have_mutter || !std::filesystem::exists("/usr/libexec/xdg-desktop-portal-gnome"))) {
        std::cerr << "mutter or xdg-desktop-portal-gnome is not installed: skipped\n";
        return 77;
    }
    gchar* folder = g_dir_make_tmp("keldrin-typing-XXXXXX", nullptr);
    options.folder = folder;
    g_free(folder);

    int status = 1;
    {
        Stack s;
        stack = &s;
        if (options.gnome) {
            s.failure = start_gnome(s);
            if (s.failure.empty() && !gtk_init_check(&argc, &argv)) s.failure = "GTK could not open the display";
        } else {
            s.failure = gtk_init_check(&argc, &argv) ? start_x11(s) : "GTK could not open the display";
        }
        status = RUN_ALL_TESTS();
        if (status != 0 && !s.failure.empty()) std::cerr << s.failure << "\n";
        stack = nullptr;
    }
    if (status == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(options.folder, ignored);
    } else {
        std::cerr << "logs kept in " << options.folder << "\n";
    }
    return status;
}
