#pragma once

#include "platform/window.h"

#include <ostream>
#include <utility>

namespace keldrin::headless {

// A window that cannot fail: client area at (100, 100), 800 x 600, resizable, hidden, no frame.
class SimulatedWindow final : public platform::Window {
public:
    [[nodiscard]] std::expected<platform::Point, std::string> inner_position() override;
    [[nodiscard]] std::expected<platform::Size, std::string> inner_size() override;
    [[nodiscard]] std::expected<void, std::string> set_resizable(bool resizable) override;
    [[nodiscard]] std::expected<void, std::string> set_position(platform::Point outer_position) override;
    [[nodiscard]] std::expected<void, std::string> set_inner_size(platform::Size size) override;
    [[nodiscard]] std::expected<void, std::string> show() override;
    [[nodiscard]] std::expected<void, std::string> hide() override;

    // Whether a command has used the window since the last call, which clears the mark.
    bool take_touched() { return std::exchange(m_touched, false); }
    void write_state(std::ostream& out) const;

private:
    platform::Point m_position{100, 100};
    platform::Size m_size{800, 600};
    bool m_resizable = true;
    bool m_visible = false;
    bool m_touched = false;
};

} // namespace keldrin::headless
