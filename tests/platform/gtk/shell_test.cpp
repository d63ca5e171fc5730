#include "commands/window_commands.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/shell.h"
#include "support/gtk/gtk_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <webkit2/webkit2.h>

namespace keldrin::test_site {
extern const AssetTable assets;
}

namespace keldrin::testing {
namespace {

using platform::Point;
using platform::Size;

// Stands in for the command table: "fail" answers failure with its text, "echo" answers its
// arguments, "later" answers its value from the main loop once another thread has waited a while,
// "report" keeps the page's report, "show_window" shows the calling page's window.
struct StubCommands {
    std::vector<std::string> calls;
    std::optional<std::string> report;
    std::vector<std::jthread> waiters;

    void operator()(std::string_view call_json, platform::Window& window, platform::Responder respond) {
        const auto call = nlohmann::json::parse(call_json, nullptr, false);
        if (call.is_object() && call.value("cmd", "") == "later") {
            calls.emplace_back("later");
            const std::string value = call["args"]["value"].dump();
            waiters.emplace_back([respond = std::move(respond), value]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                gtk::run_on_main_thread([respond = std::move(respond), value]() mutable {
                    respond(platform::Answer::success(SecretString(value)));
                });
            });
            return;
        }
        respond(answer(call_json, window));
    }

    platform::CallResult answer(std::string_view call_json, platform::Window& window) {
        const auto call = nlohmann::json::parse(call_json, nullptr, false);
        if (call.is_discarded() || !call.is_object()) return std::unexpected(std::string("stub: not a call"));
        const std::string name = call.value("cmd", "");
        calls.push_back(name);
        const auto& args = call["args"];
        if (name == "fail") return platform::Answer::failure(args["text"].get<std::string>());
        if (name == "echo") return platform::Answer::success(SecretString(args.dump()));
        if (name == "report") report = args["text"].get<std::string>();
        if (name == "show_window" && !window.show()) return platform::Answer::failure("stub: no show");
        return platform::Answer::success("null");
    }
};

class ShellTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        if (IsSkipped()) return;
        auto created = gtk::Shell::create(
            [this](std::string_view call, platform::Window& window, platform::Responder respond) {
                stub(call, window, std::move(respond));
            },
            test_site::assets);
        ASSERT_TRUE(created.has_value()) << created.error();
        shell = std::move(*created);
    }

    bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(shell->gtk_window())); }

    // The client area as the X server has it.
    Size drawn_size() const {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell->gtk_window()));
        if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(shell->gtk_window()))) return {};
        return {static_cast<std::uint32_t>(gdk_window_get_width(window)),
                static_cast<std::uint32_t>(gdk_window_get_height(window))};
    }

    bool drawn_at(Size size) {
        return pump_until([&] { return drawn_size() == size && shell->window().inner_size() == size; },
                          std::chrono::seconds(5));
    }

    StubCommands stub;
    std::unique_ptr<gtk::Shell> shell;
};

TEST_F(ShellTest, PageCallsTheHandlerAndIsServedFromTheAssetTable) {
    std::ostringstream err;
    auto* const old_err = std::cerr.rdbuf(err.rdbuf());
    const bool done =
        pump_until([&] { return stub.report.has_value() && visible(); }, std::chrono::seconds(60));
    std::cerr.rdbuf(old_err);
    ASSERT_TRUE(done) << "the page never reported";
    const auto report = nlohmann::json::parse(*stub.report);

    // Answers arrive as the values they stand for; failures reject with a real Error whose message
    // is the failure's text, and text that is not a call with the handler's reason.
    EXPECT_EQ(report["failure"], (nlohmann::json{{"rejected", "refused: «x»"}, {"isError", true}}));
    EXPECT_EQ(report["echo"]["resolved"],
              nlohmann::json::parse(R"({"list":[1,"ü",null,true],"nested":{"n":-2.5}})"));
    EXPECT_EQ(report["raw"], "[1]") << "the answer travels as its JSON text";
    EXPECT_EQ(report["notCall"]["rejected"], "stub: not a call");
    // Only text reaches the handler.
    EXPECT_EQ(report["notText"]["rejected"], "a call must be the JSON text of {cmd, args}");
    EXPECT_EQ(report["later"], (nlohmann::json{{"value", "late"}, {"order", {"echo", "later"}}}));
    EXPECT_EQ(stub.calls,
              (std::vector<std::string>{"echo", "fail", "echo", "later", "echo", "report", "show_window"}));

    // Every response: 200, a type by extension, the content security policy; unknown paths fall back.
    const nlohmann::json csp = std::string(gtk::content_security_policy);
    EXPECT_EQ(report["sidebar"],
              (nlohmann::json{
                  {"status", 200}, {"type", "text/html; charset=utf-8"}, {"csp", csp}, {"isIndex", true}}));
    EXPECT_EQ(report["script"], (nlohmann::json{{"status", 200}, {"type", "text/javascript"}, {"csp", csp}}));
    EXPECT_EQ(report["about"], "<p>fixture-about</p>");
    EXPECT_NE(err.str().find("Asset `/sidebar` not found; fallback to /sidebar.html\n"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("Asset `/about` not found; fallback to /about.html\n"), std::string::npos)
        << err.str();

    EXPECT_EQ(report["location"], std::string(gtk::start_page));
    EXPECT_EQ(webkit_web_view_get_uri(shell->web_view()), gtk::start_page);
}

TEST_F(ShellTest, LoginSizeGoesBelowTheUserMinimumAndMainSizeRestoresIt) {
    platform::Window& window = shell->window();
    EXPECT_FALSE(visible());
    EXPECT_EQ(window.inner_size(), (Size{800, 600}));
    const Point start = window.inner_position().value();

    // The start-up hook runs while the window is still hidden.
    ASSERT_TRUE(resize_window_for_login(window));
    EXPECT_EQ(window.inner_size(), (Size{250, 200}));
    EXPECT_FALSE(visible());

    ASSERT_TRUE(show_window(window));
    ASSERT_TRUE(drawn_at({250, 200})) << drawn_size().width << "x" << drawn_size().height;
    // No window manager here, so no frame: the client area sits where the window was put.
    const Point login = window.inner_position().value();
    EXPECT_EQ(login, (Point{start.x + 400 - 125, start.y + 300 - 100}));

    // Fixed at the login size: a resize from elsewhere does not take.
    gtk_window_resize(shell->gtk_window(), 400, 400);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(drawn_size(), (Size{250, 200}));

    ASSERT_TRUE(resize_window_for_main(window));
    ASSERT_TRUE(drawn_at({850, 600})) << drawn_size().width << "x" << drawn_size().height;
    EXPECT_EQ(window.inner_position(), (Point{login.x + 125 - 425, login.y + 100 - 300}));

    // Resizable again, down to the 800 x 600 minimum only.
    gtk_window_resize(shell->gtk_window(), 300, 300);
    EXPECT_TRUE(drawn_at({800, 600})) << drawn_size().width << "x" << drawn_size().height;
    gtk_window_resize(shell->gtk_window(), 900, 700);
    EXPECT_TRUE(drawn_at({900, 700})) << drawn_size().width << "x" << drawn_size().height;

    // And back to the login size, below that minimum.
    ASSERT_TRUE(resize_window_for_login(window));
    EXPECT_TRUE(drawn_at({250, 200})) << drawn_size().width << "x" << drawn_size().height;

    ASSERT_TRUE(hide_window(window));
    EXPECT_FALSE(visible());
}

// What the window manager's close button sends.
void close_main_window(GtkWindow* window) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

TEST_F(ShellTest, ClosingTheWindowEndsTheLoop) {
    ASSERT_TRUE(show_window(shell->window()));
    g_timeout_add(
        50,
        [](gpointer window) {
            close_main_window(static_cast<GtkWindow*>(window));
            return G_SOURCE_REMOVE;
        },
        shell->gtk_window());
    shell->run(); // returns only once the window is closed
    EXPECT_FALSE(visible());
}

TEST_F(ShellTest, ClosingTheWindowEndsTheDesktopsOtherWaits) {
    int ended = 0;
    gtk::ShellOptions options;
    options.end_waits = [&ended] { ++ended; };
    auto created = gtk::Shell::create(
        [this](std::string_view call, platform::Window& window, platform::Responder respond) {
            stub(call, window, std::move(respond));
        },
        test_site::assets, options);
    ASSERT_TRUE(created.has_value()) << created.error();
    auto& own = *created;
    ASSERT_TRUE(show_window(own->window()));
    g_timeout_add(
        50,
        [](gpointer window) {
            close_main_window(static_cast<GtkWindow*>(window));
            return G_SOURCE_REMOVE;
        },
        own->gtk_window());
    own->run();
    EXPECT_EQ(ended, 1);
}

TEST_F(ShellTest, ClosingTheWindowAlsoEndsAnOpenMessageBox) {
    ASSERT_TRUE(show_window(shell->window()));
    struct State {
        GtkWindow* window;
        gtk::GtkDesktop desktop;
        bool box_returned = false;
    } state{shell->gtk_window(), {}};
    // A command shows a box, and while its nested loop runs the window is closed. A user cannot (the
    // modal box holds the input), but WebKitWebDriver ending its session can.
    g_idle_add(
        [](gpointer data) {
            auto* state = static_cast<State*>(data);
            g_timeout_add(
                100,
                [](gpointer window) {
                    gboolean handled = FALSE;
                    GdkEvent* event = gdk_event_new(GDK_DELETE);
                    g_signal_emit_by_name(window, "delete-event", event, &handled);
                    gdk_event_free(event);
                    return G_SOURCE_REMOVE;
                },
                state->window);
            state->desktop.show_message("Keldrin - PasswordManager", "still open",
                                        platform::MessageIcon::Info);
            state->box_returned = true;
            return G_SOURCE_REMOVE;
        },
        &state);
    shell->run();
    EXPECT_TRUE(state.box_returned);
    EXPECT_FALSE(visible());
}

TEST(ShellPainting, CpuPaintingWithoutAGpuUnlessTheUserChose) {
    struct Case {
        gtk::PaintingFacts facts;
        bool cpu;
    };
    const Case cases[] = {
        {{.chosen_by_user = false, .software_gl = false, .render_node = true}, false},
        {{.chosen_by_user = false, .software_gl = false, .render_node = false}, true},
        {{.chosen_by_user = false, .software_gl = true, .render_node = true}, true},
        {{.chosen_by_user = true, .software_gl = false, .render_node = false}, false},
        {{.chosen_by_user = true, .software_gl = true, .render_node = true}, false},
    };
    for (const auto& [facts, cpu] : cases)
        EXPECT_EQ(gtk::paint_with_cpu(facts), cpu)
            << "user " << facts.chosen_by_user << ", software GL " << facts.software_gl << ", render node "
            << facts.render_node;
}

} // namespace
} // namespace keldrin::testing
