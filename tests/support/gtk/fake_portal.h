#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace keldrin::testing {

// A private D-Bus session bus: its own dbus-daemon, which offers no service but those that the test
// puts on it (so no real portal can be started by it). Ended with the object, or with this process.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return m_address; }
    const std::string& failure() const { return m_failure; }

private:
    std::string m_folder;
    std::string m_address;
    std::string m_failure;
    int m_pid = -1;
};

struct PortalKey {
    std::uint32_t keysym = 0;
    bool press = true;
    friend bool operator==(const PortalKey&, const PortalKey&) = default;
};

// The desktop's side of org.freedesktop.portal.RemoteDesktop as the portal frontend
// (org.freedesktop.portal.Desktop) offers it, on its own connection, thread and main context. It
// records what it is asked and the keys it is sent, and answers as it is told.
class FakePortal {
public:
    // How the desktop answers Start, the question put to the user (Never: the user has not yet).
    enum class Answer { Grant, Refuse, GrantPointerOnly, Never };

    // Takes the portal's name on the bus at `address`; ready once constructed.
    explicit FakePortal(const std::string& address);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    void answer_with(Answer answer);
    // NotifyKeyboardKeysym fails for this keysym, as for a key the compositor cannot type.
    void reject_keysym(std::uint32_t keysym);
    // The desktop ends the session once this many more keys have arrived (as the user stopping it).
    void close_after_keys(int count);
    // The desktop ends every open session now.
    void close_sessions();

    int sessions_created() const;
    // The device types asked for in each SelectDevices call.
    std::vector<std::uint32_t> devices_asked() const;
    std::vector<PortalKey> keys() const;
    void clear_keys();
    // Sessions closed by their owner (Session.Close).
    int sessions_closed_by_client() const;

    // Internals for the D-Bus callbacks.
    struct State;

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    State* m_state = nullptr;
    std::thread m_thread;
};

} // namespace keldrin::testing
