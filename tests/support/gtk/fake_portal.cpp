/*
 * Runs a private D-Bus session bus and a fake remote-desktop portal on it for tests. PrivateBus
 * writes a bus config into a fresh temporary folder, starts dbus-daemon there and reads back the
 * address it prints; FakePortal connects to that address, takes the portal's well-known name and
 * serves its object on its own GLib main context, run by a thread. Sessions and requests live at
 * object paths built from the caller's unique name and its tokens, and answers come as Response
 * signals. One State, guarded by its mutex, is shared by the serving thread and the test's setters
 * and readers.
 */
#include "support/gtk/fake_portal.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::testing {

// ---------------------------------------------------------------------------------------------
// The private bus

namespace {

// Runs in the child before exec, so the daemon receives SIGTERM when its parent goes away instead
// of outliving the test.
void die_with_parent(gpointer) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

// Each failure records a reason in m_failure and returns early, so the later steps are skipped and
// m_address stays empty.
PrivateBus::PrivateBus() {
    gchar* folder = g_dir_make_tmp("keldrin-bus-XXXXXX", nullptr);
    if (folder == nullptr) {
        m_failure = "cannot make a temporary folder";
        return;
    }
    // g_dir_make_tmp's result must be released with g_free, hence the copy into m_folder first.
    m_folder = folder;
    g_free(folder);
    const std::string config = m_folder + "/bus.conf";
    // A session bus with no service folders: nothing is started on demand, so a name that the test
    // has not taken has no owner.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << m_folder
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    const std::string config_option = "--config-file=" + config;
    // --nofork keeps the spawned process as the daemon itself, so m_pid is the process to stop;
    // --print-address=1 writes the address to standard output, which comes back through the out
    // pipe.
    const gchar* argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=1", nullptr};
    GPid pid = 0;
    gint out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  die_with_parent, nullptr, &pid, nullptr, &out, nullptr, &error)) {
        m_failure = std::string("cannot start dbus-daemon: ") + error->message;
        g_error_free(error);
        return;
    }
    m_pid = pid;
    // The daemon prints its address once it listens.
    FILE* stream = fdopen(out, "r");
    char line[1024] = {};
    // fgets blocks until the first line arrives, so the constructor returns only after the daemon
    // listens.
    if (stream == nullptr || std::fgets(line, sizeof line, stream) == nullptr) {
        m_failure = "dbus-daemon printed no address";
    } else {
        m_address = line;
        // Trailing newline and carriage return are stripped so the address can be passed to a
        // connection as it is.
        while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r'))
            m_address.pop_back();
    }
    // fclose also closes the pipe's descriptor.
    if (stream != nullptr) std::fclose(stream);
}

PrivateBus::~PrivateBus() {
    if (m_pid > 0) {
        // GLib ends a process whose shared session connection is lost; this one lets it go quietly.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        // The daemon is stopped and reaped before its folder, which holds the listening socket, is
        // removed.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

// ---------------------------------------------------------------------------------------------
// The portal

namespace {

// The four portal methods the fake answers; on_portal_call dispatches on these names.
constexpr char portal_xml[] = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
  </interface>
</node>)";

// Each session object accepts Close from its owner and emits Closed when the portal itself ends
// the session.
constexpr char session_xml[] = R"(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
  </interface>
</node>)";

constexpr char portal_path[] = "/org/freedesktop/portal/desktop";

// The part of a unique name that the portal puts into its object paths: ":1.42" becomes "1_42".
std::string path_part(const gchar* sender) {
    std::string part = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : part)
        if (c == '.') c = '_';
    return part;
}

std::string token_of(GVariant* options, const char* key) {
    const gchar* token = nullptr;
    // Missing or non-string values give an empty token, which callers treat as absent; "&s"
    // borrows the string, so it is copied before the variant goes.
    if (!g_variant_lookup(options, key, "&s", &token)) return {};
    return token;
}

} // namespace

// The serving thread and the test's setters and readers lock mutex before touching the fields
// below.
struct FakePortal::State {
    struct Session {
        // Unique bus name of the creator; only that caller may use or close the session.
        std::string owner;
        bool open = true;
        bool started = false;
        std::uint32_t devices = 0;
        // Id from g_dbus_connection_register_object, used to remove the session's object when it
        // ends.
        guint registration = 0;
    };

    std::mutex mutex;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* session_info = nullptr;
    Answer answer = Answer::Grant;
    std::set<std::uint32_t> rejected;
    // At -1 nothing closes; a count n ends the session after the nth accepted key and tells its
    // owner.
    int close_after = -1;
    int created = 0;
    int closed_by_client = 0;
    std::vector<std::uint32_t> devices_asked;
    std::vector<PortalKey> keys;
    // Keyed by object path; ended sessions stay with open false, so later calls on them are
    // denied.
    std::map<std::string, Session> sessions;

    // With the mutex held.
    void end(const std::string& path, Session& session, bool tell_owner) {
        // Ending is idempotent: a session already ended is neither signalled nor unregistered
        // again.
        if (!session.open) return;
        session.open = false;
        if (tell_owner) {
            GVariantBuilder details;
            g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
            // Closed goes only to the owner, as a unicast signal from the session's path.
            g_dbus_connection_emit_signal(connection, session.owner.c_str(), path.c_str(),
                                          "org.freedesktop.portal.Session", "Closed",
                                          g_variant_new("(a{sv})", &details), nullptr);
        }
        g_dbus_connection_unregister_object(connection, session.registration);
    }
};

namespace {

using State = FakePortal::State;

// Passing the builder to g_variant_new ends it, which is why every path that sends no Response
// clears it instead.
void respond(GDBusConnection* connection, const gchar* sender, const std::string& request, guint32 response,
             GVariantBuilder* results) {
    g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", response, results), nullptr);
}

// For example sender ":1.42" with handle_token "t" gives
// /org/freedesktop/portal/desktop/request/1_42/t; empty when no token is given.
std::string request_path(const gchar* sender, GVariant* options) {
    const std::string token = token_of(options, "handle_token");
    if (token.empty()) return {};
    return std::string(portal_path) + "/request/" + path_part(sender) + "/" + token;
}

void on_session_call(GDBusConnection*, const gchar* sender, const gchar* object_path, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    auto found = state->sessions.find(object_path);
    // Only the owner may close; a second Close on an ended session still succeeds but is not
    // counted again.
    if (std::string_view(method) == "Close" && found != state->sessions.end() &&
        found->second.owner == sender) {
        if (found->second.open) ++state->closed_by_client;
        state->end(found->first, found->second, false);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Any other caller, path or method is refused.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Invalid session");
}

const GDBusInterfaceVTable session_vtable{on_session_call, nullptr, nullptr, {}};

void on_portal_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    const std::string_view method = method_name;
    const auto fail = [&](const char* name, const char* text) {
        g_dbus_method_invocation_return_dbus_error(invocation, name, text);
    };
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);

    if (method == "CreateSession") {
        GVariant* options = g_variant_get_child_value(parameters, 0);
        const std::string request = request_path(sender, options);
        const std::string session_token = token_of(options, "session_handle_token");
        g_variant_unref(options);
        // Both tokens are required, since both the request path and the session path are built
        // from them.
        if (request.empty() || session_token.empty()) {
            g_variant_builder_clear(&results);
            return fail("org.freedesktop.DBus.Error.InvalidArgs", "missing token");
        }
        const std::string path =
            std::string(portal_path) + "/session/" + path_part(sender) + "/" + session_token;
        State::Session session;
        session.owner = sender;
        // Registered during a call, on the serving thread whose default context is m_context, so
        // session calls are served there too, with the same State as user data.
        session.registration =
            g_dbus_connection_register_object(connection, path.c_str(), state->session_info->interfaces[0],
                                              &session_vtable, state, nullptr, nullptr);
        state->sessions[path] = session;
        ++state->created;
        // The reply carries the request path; the Response on that path then carries the new
        // session's handle.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
        return respond(connection, sender, request, 0, &results);
    }

    const gchar* session_path = nullptr;
    // Each remaining method takes the session handle as its first argument.
    g_variant_get_child(parameters, 0, "&o", &session_path);
    auto found = state->sessions.find(session_path);
    // Unknown sessions, sessions owned by another caller and ended sessions are all refused alike.
    if (found == state->sessions.end() || found->second.owner != sender || !found->second.open) {
        g_variant_builder_clear(&results);
        return fail("org.freedesktop.DBus.Error.AccessDenied", "Invalid session");
    }
    State::Session& session = found->second;

    if (method == "SelectDevices" || method == "Start") {
        // Start has parent_window before its options, so they sit at index 2 instead of 1.
        GVariant* options = g_variant_get_child_value(parameters, method == "Start" ? 2 : 1);
        const std::string request = request_path(sender, options);
        guint32 types = 7; // every device, when none is named
        // A missing "types" leaves the default in place.
        g_variant_lookup(options, "types", "u", &types);
        g_variant_unref(options);
        if (request.empty()) {
            g_variant_builder_clear(&results);
            return fail("org.freedesktop.DBus.Error.InvalidArgs", "missing token");
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        if (method == "SelectDevices") {
            state->devices_asked.push_back(types);
            return respond(connection, sender, request, 0, &results);
        }
        // With Never, Start gets its reply but no Response ever follows, and the session stays
        // open.
        if (state->answer == FakePortal::Answer::Never) return;
        if (state->answer == FakePortal::Answer::Refuse) {
            // A refusal ends the session without a Closed signal and answers with response 1.
            state->end(found->first, session, false);
            return respond(connection, sender, request, 1, &results);
        }
        session.started = true;
        // NotifyKeyboardKeysym needs bit 1 of devices, so GrantPointerOnly's value 2 lets the
        // session start but refuses every key.
        session.devices = state->answer == FakePortal::Answer::GrantPointerOnly ? 2 : 1;
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(session.devices));
        return respond(connection, sender, request, 0, &results);
    }

    g_variant_builder_clear(&results);
    if (method == "NotifyKeyboardKeysym") {
        gint32 keysym = 0;
        guint32 pressed = 0;
        // The nullptr arguments skip the session path and options, already handled above.
        g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &keysym, &pressed);
        if (!session.started || (session.devices & 1) == 0)
            return fail("org.freedesktop.DBus.Error.AccessDenied",
                        "Session is not allowed to call NotifyKeyboard methods");
        // A rejected keysym fails after the session checks and is not recorded.
        if (state->rejected.contains(static_cast<std::uint32_t>(keysym)))
            return fail("org.freedesktop.DBus.Error.InvalidArgs", "No key for this keysym");
        state->keys.push_back({static_cast<std::uint32_t>(keysym), pressed == 1});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // For example after close_after_keys(2), the second accepted key brings the count to 0 and
        // ends the session with Closed; the count then stays 0, so nothing closes again.
        if (state->close_after > 0 && --state->close_after == 0) state->end(found->first, session, true);
        return;
    }
    fail("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
}

const GDBusInterfaceVTable portal_vtable{on_portal_call, nullptr, nullptr, {}};

} // namespace

// The connection authenticates as a client and registers with the bus as a message bus connection.
FakePortal::FakePortal(const std::string& address) : m_state(new State) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // The objects' calls are served on the context current when they are registered.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Any failure aborts the test here instead of leaving a half-built portal.
    g_assert_no_error(error);
    m_state->connection = m_connection;
    // session_info is kept for the portal's lifetime because CreateSession registers session
    // objects from it; portal_info is freed once the portal object is registered.
    m_state->session_info = g_dbus_node_info_new_for_xml(session_xml, nullptr);
    GDBusNodeInfo* portal_info = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
    g_dbus_connection_register_object(m_connection, portal_path, portal_info->interfaces[0], &portal_vtable,
                                      m_state, nullptr, &error);
    g_assert_no_error(error);
    g_dbus_node_info_unref(portal_info);
    g_main_context_pop_thread_default(m_context);

    // The name is taken synchronously before the serving thread starts; calls that arrive
    // meanwhile wait on m_context until the loop runs.
    GVariant* owned = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_assert_no_error(error);
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    g_assert_cmpuint(result, ==, 1); // the primary owner

    // The thread makes m_context its default so the loop it runs dispatches the registered
    // objects' calls.
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

FakePortal::~FakePortal() {
    // Quits from inside the loop: a quit before the thread has started running it would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop, nullptr);
    g_source_attach(quit, m_context);
    g_source_unref(quit);
    // The connection is closed only after the thread has stopped, so no call is being served while
    // it goes away.
    m_thread.join();
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    // Whatever the closing connection still had queued for the context.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    // State is freed last, after the context is drained, so no handler can still reach it.
    g_dbus_node_info_unref(m_state->session_info);
    delete m_state;
}

// Takes effect from the next Start served.
void FakePortal::answer_with(Answer answer) {
    std::lock_guard lock(m_state->mutex);
    m_state->answer = answer;
}

void FakePortal::reject_keysym(std::uint32_t keysym) {
    std::lock_guard lock(m_state->mutex);
    m_state->rejected.insert(keysym);
}

// Replaces any count still pending.
void FakePortal::close_after_keys(int count) {
    std::lock_guard lock(m_state->mutex);
    m_state->close_after = count;
}

// Every still-open session gets Closed sent to its owner; ended ones are skipped by end.
void FakePortal::close_sessions() {
    std::lock_guard lock(m_state->mutex);
    for (auto& [path, session] : m_state->sessions)
        m_state->end(path, session, true);
}

int FakePortal::sessions_created() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->created;
}

std::vector<std::uint32_t> FakePortal::devices_asked() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->devices_asked;
}

// Returns a copy, taken under the lock, so the test reads it while the thread keeps serving.
std::vector<PortalKey> FakePortal::keys() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->keys;
}

void FakePortal::clear_keys() {
    std::lock_guard lock(m_state->mutex);
    m_state->keys.clear();
}

int FakePortal::sessions_closed_by_client() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed_by_client;
}

} // namespace keldrin::testing
