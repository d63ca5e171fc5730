/*
 * Switches the window between a fixed, non-resizable login size and a larger resizable main size,
 * each centred on the centre of the client area it replaces, and also shows, hides, shows message
 * boxes and opens links. apply_size reads the window's inner position and size and passes them to
 * apply_size_on, which sets resizability, then position, then inner size, stopping at the first
 * failure with that step's fixed text. place_window_for_login enters apply_size_on directly with
 * geometry the caller supplies.
 */
#include "commands/window_commands.h"

namespace keldrin {
namespace {

// A window size together with whether the user may resize the window at that size.
struct TargetSize {
    platform::Size size;
    bool resizable;
};

constexpr TargetSize login_size{{250, 200}, false};
constexpr TargetSize main_size{{850, 600}, true};

// Centres the target size on the client area's current centre. The halves drop their remainders and
// the sums wrap as signed 32-bit numbers would.
std::int32_t centred(std::int32_t origin, std::uint32_t current, std::uint32_t target) {
    // wrap keeps the low 32 bits of the 64-bit sum and reads them as signed. For example, origin
    // 100, current width 850 and target width 250 give 100 + 425 - 125 = 400.
    const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    return wrap(std::int64_t{origin} + std::int64_t{current / 2} - std::int64_t{target / 2});
}

// The target size centred on a client area at `position` of `size`.
std::expected<void, std::string> apply_size_on(platform::Window& window, platform::Point position, platform::Size size,
                                               const TargetSize& target) {
    // Each step returns on its own failure, so steps already taken stay applied.
    if (!window.set_resizable(target.resizable))
        return std::unexpected(std::string("Failed to set window resizable"));

    // Position before size, always.
    const platform::Point outer{centred(position.x, size.width, target.size.width),
                                centred(position.y, size.height, target.size.height)};
    if (!window.set_position(outer)) return std::unexpected(std::string("Failed to set window position"));
    if (!window.set_inner_size(target.size)) return std::unexpected(std::string("Failed to set window size"));
    return {};
}

std::expected<void, std::string> apply_size(platform::Window& window, const TargetSize& target) {
    const auto position = window.inner_position();
    if (!position) return std::unexpected(std::string("Failed to get window position"));
    const auto size = window.inner_size();
    if (!size) return std::unexpected(std::string("Failed to get window size"));
    // A window already at the target size is neither moved nor has its resizability set, so a
    // repeated call does nothing.
    if (*size == target.size) return {};
    return apply_size_on(window, *position, *size, target);
}

} // namespace

std::expected<void, std::string> resize_window_for_login(platform::Window& window) {
    return apply_size(window, login_size);
}

std::expected<void, std::string> place_window_for_login(platform::Window& window, platform::Point position,
                                                        platform::Size size) {
    return apply_size_on(window, position, size, login_size);
}

std::expected<void, std::string> resize_window_for_main(platform::Window& window) {
    return apply_size(window, main_size);
}

std::expected<void, std::string> show_window(platform::Window& window) {
    if (!window.show()) return std::unexpected(std::string("Failed to show window"));
    return {};
}

std::expected<void, std::string> hide_window(platform::Window& window) {
    if (!window.hide()) return std::unexpected(std::string("Failed to hide window"));
    return {};
}

void msg_box(CommandContext& context, std::string_view text, std::string_view level) {
    const auto icon = level == "error"     ? platform::MessageIcon::Error
                      : level == "warning" ? platform::MessageIcon::Warning
                                           : platform::MessageIcon::Info;
    // Every level uses the same title; only the icon differs.
    context.desktop.show_message(message_box_title, text, icon);
}

void open(CommandContext& context, std::string_view link) {
    context.desktop.open_link(link);
}

} // namespace keldrin
