#include "reference_raster.h"

#include <memory>

#include "core/globals.h"
#include "core/status.h"
#include "headless/headless.h"
#include "notifier/painting.h"
#include "pm/pm.h"
#include "resources.h"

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

struct Painter {
    headless::Desktop desktop;
    HAB hab = 0;

    Painter()
    {
        bind_yotra_resources();
        reset_globals();
        hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "Reference", reference_proc, CS_SIZEREDRAW, 0);
        ULONG flags = FCF_TASKLIST;
        HWND client = 0;
        const HWND frame =
            WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Reference", kTitle, 0, NULLHANDLE, 1, &client);
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE | SWP_SHOW);
        run();
    }

    void run()
    {
        QMSG m;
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
