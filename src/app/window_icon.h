#pragma once

#include <array>
#include <cstdint>

namespace keldrin::app {

// The window's icon: 32 x 32 pixels of raw RGBA, four bytes a pixel, rows from the top, no header.
inline constexpr int window_icon_side = 32;
extern const std::array<std::uint8_t, 4096> window_icon_rgba;

} // namespace keldrin::app
