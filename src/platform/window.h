#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace keldrin::platform {

// Physical pixels of the display.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The main window as the window commands see it. Errors carry the toolkit's own description,
// which the commands replace with their fixed texts.
class Window {
public:
    virtual ~Window() = default;

    // Screen position of the client area's top-left corner.
    [[nodiscard]] virtual std::expected<Point, std::string> inner_position() = 0;
    [[nodiscard]] virtual std::expected<Size, std::string> inner_size() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_resizable(bool resizable) = 0;
    // Places the outer top-left corner, frame included.
    [[nodiscard]] virtual std::expected<void, std::string> set_position(Point outer_position) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_inner_size(Size size) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> show() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> hide() = 0;
};

} // namespace keldrin::platform
