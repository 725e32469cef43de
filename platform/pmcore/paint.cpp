// Presentation spaces over a window's raster; WinEndPaint hands the raster to the desktop.
#include "pmcore/paint.h"

#include <map>

#include "pm/gpi.h"
#include "pm/testing.h"
#include "pm/win.h"
#include "pmcore/constants.h"
#include "pmcore/driver.h"
#include "pmcore/errors.h"
#include "pmcore/state.h"

namespace pmcore {
namespace {

// Window thread only, like painting itself.
std::map<HPS, PresentationSpace> spaces;

} // namespace

// The pointer stays good while other spaces are added or removed, because std::map does not move
// its elements; it ends when WinEndPaint erases this handle.
PresentationSpace* presentation_space(HPS hps)
{
    auto it = spaces.find(hps);
    return it == spaces.end() ? nullptr : &it->second;
}

std::uint32_t rgb_of_colour(LONG colour)
{
    switch (colour) {
    case CLR_WHITE:
        return 0xFFFFFF;
    case CLR_BLACK:
        return 0x000000;
    case CLR_BLUE:
        return 0x0000FF;
    case CLR_RED:
        return 0xFF0000;
    case SYSCLR_WINDOW:
        // Asked of the driver at each call rather than kept, so a changed system colour takes
        // effect with the next drawing.
        return driver().system_window_colour();
    default:
        return 0x000000;
    }
}

} // namespace pmcore

using namespace pmcore;

HPS WinBeginPaint(HWND hwnd, HPS, PRECTL update)
{
    // Tested before any state changes, so a failure made here leaves the window marked as invalid.
    if (injected_failure(Call::WinBeginPaint)) {
        return NULLHANDLE;
    }
    State& s = state();
    std::lock_guard lock(s.mu);
    Window* w = find_window(s, hwnd);
    if (w == nullptr || w->kind != Window::Kind::Client) {
        set_error(PMERR_INVALID_HWND, "Invalid window handle.");
        return NULLHANDLE;
    }
    // Cleared at the start of painting, so an invalidation that arrives while the program draws
    // leads to another WM_PAINT.
    w->invalid = false;
    const HPS hps = s.next_handle++;
    PresentationSpace ps;
    ps.window = hwnd;
    // Points at the window's own raster, so what is drawn stays there from one paint to the next.
    ps.raster = &w->raster;
    spaces[hps] = ps;
    // The rectangle covers the full raster, whatever part was invalidated.
    if (update != nullptr) {
        *update = RECTL{0, 0, w->raster.width, w->raster.height};
    }
    return hps;
}

BOOL WinEndPaint(HPS hps)
{
    auto it = spaces.find(hps);
    if (it == spaces.end()) {
        set_error(PMERR_INVALID_HPS, "Invalid presentation space.");
        return FALSE;
    }
    // Read before the erase, which ends the iterator. With the entry gone, a second WinEndPaint on
    // the same handle fails.
    const HWND client = it->second.window;
    spaces.erase(it);
    HWND frame = 0;
    Raster copy;
    {
        State& s = state();
        std::lock_guard lock(s.mu);
        if (Window* w = find_window(s, client)) {
            frame = w->frame;
            // Copied under the lock so that the driver can present it after the lock is released.
            // If the window is gone, frame stays 0 and nothing is presented, yet the call
            // succeeds.
            copy = w->raster;
        }
    }
    if (frame != 0) {
        driver().present(frame, copy);
    }
    return TRUE;
}
