/*
 * Renders a status with the program's own paint functions in an in-process window and hands back
 * the resulting screen. The window is built on the first call and reused by later ones, so each
 * call sets the status before it uncovers the desktop and dispatches the queued messages, and
 * reads the screen last.
 */
#include "reference_raster.h"

#include <memory>

#include "core/globals.h"
#include "core/status.h"
#include "headless/headless.h"
#include "notifier/painting.h"
#include "pm/pm.h"
#include "resources.h"
#include "test_window.h"

namespace screen {
namespace {

MRESULT reference_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        load_pictures(hwnd);
        return MRFROMLONG(0);
    case WM_ERASEBACKGROUND:
        return erase_background(hwnd);
    case WM_PAINT:
        return paint(hwnd);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The program's own painting in a window of the test program's own.
struct Painter : TestWindow {
    headless::Desktop desktop;

    Painter()
    {
        bind_yotra_resources();
        reset_globals();
        EXPECT_TRUE(open_queue("Reference", reference_proc, CS_SIZEREDRAW));
        EXPECT_TRUE(create_window("Reference", kTitle));
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE | SWP_SHOW);
        run();
    }

    void run()
    {
        QMSG m;
        // WinPeekMsg returns at once on an empty queue, so this drains what is pending and comes
        // back, where WinGetMsg would block.
        while (WinPeekMsg(hab, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
            WinDispatchMsg(hab, &m);
        }
    }
};

} // namespace

pmcore::Raster reference_raster(const StatusView& status)
{
    static Painter painter; // this test program's window thread is the one that paints
    set_status(status.line1.c_str(), status.line2.c_str(), status.picture);
    painter.desktop.uncover();
    painter.run();
    return painter.desktop.screen();
}

} // namespace screen
