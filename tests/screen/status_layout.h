// The layout of the notifier's client area, checked from the pixels alone: the frame line, the
// picture at (1, 1), the four columns that no repaint draws, and each status line standing on
// its baseline. Used on the headless raster and on a screenshot from X alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/raster.h"
#include "scenarios.h"

namespace screen {

inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kWindowColour = 0xFFFFFF; // both desktops' system window colour

// The picture with this resource id, decoded from its stored form: 40 x 40, bottom row first.
pmcore::Raster stored_picture(int id);

// Everything in which `shown` (bottom row first) differs from the layout of `status`; empty
// when it matches.
std::vector<std::string> layout_faults(const pmcore::Raster& shown, const StatusView& status);

// The status as it reads on the screen, for messages.
std::string describe(const StatusView& status);

} // namespace screen
