// Start here: yotra_main reads the options, makes the notifier window (whose creation runs
// the account settings and the first check), and runs the message loop until a quit request.
#include "main.h"

#include "command_line.h"
#include "core/globals.h"
#include "pm/pm.h"
#include "probe/desktop_notice.h"
#include "probe/local_watch.h"
#include "probe/push_watcher.h"
#include "window_proc.h"

namespace {

// The watchers, started with the window, end with the program on every way out.
struct WatchersEnd {
    WatchersEnd() = default;
    WatchersEnd(const WatchersEnd&) = delete;
    WatchersEnd& operator=(const WatchersEnd&) = delete;
    ~WatchersEnd()
    {
        stop_push_watcher();
        stop_local_watch();
        stop_desktop_notice();
    }
};

} // namespace

int yotra_main(int argc, char** argv)
{
    HMQ message_queue = 0;
    HWND client = 0;
    QMSG message{};
    ULONG win_style = 0;

    args = param(argc, argv);
    const WatchersEnd watchers_end;

    hab = WinInitialize(0);
    if (hab == 0) {
        return -1;
    }
    message_queue = WinCreateMsgQueue(hab, 0);
    if (message_queue == 0) {
        return -1;
    }
    if (!WinRegisterClass(hab, "MyClass", WinMain, CS_SIZEREDRAW, 0)) {
        return -1;
    }
    win_style = FCF_TASKLIST;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &win_style, "MyClass", kTitle, 0, NULLHANDLE, 1000, &client);
    if (frame == 0) {
        return -1;
    }
    max_x = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    max_y = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    if (x < 0) {
        x = max_x - 110;
    }
    if (y < 0) {
        y = max_y - 42;
    }
    if (!WinSetWindowPos(frame, HWND_TOP, x, y, 110, 42, SWP_SIZE | SWP_MOVE | SWP_SHOW)) {
        return -1;
    }
    while (WinGetMsg(hab, &message, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(hab, &message);
    }
    stop_push_watcher();
    stop_local_watch();
    stop_desktop_notice();
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(message_queue);
    WinTerminate(hab);
    // Linux callers expect 0 from a normal end.
    return 0;
}
