// Presentation spaces: what a handed-out HPS draws into, and its drawing attributes.
#pragma once

#include <cstdint>

#include "pm/types.h"
#include "pmcore/raster.h"

namespace pmcore {

struct PresentationSpace {
    HWND window = 0;
    Raster* raster = nullptr; // the window's own pixels
    LONG color = -1;          // CLR_BLACK
    LONG back_color = -2;     // CLR_WHITE
    LONG back_mix = 5;        // BM_LEAVEALONE
    POINTL position{0, 0};
};

// The space behind a handle handed out by WinBeginPaint, or null. Window thread.
PresentationSpace* presentation_space(HPS hps);

// 0xRRGGBB of a colour index of the default colour table, or of a system colour.
std::uint32_t rgb_of_colour(LONG colour);

} // namespace pmcore
