// Every message of the notifier window arrives here and goes to the part that owns it.
#include "window_proc.h"

#include <string>

#include "account/settings_step.h"
#include "command_line.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/status.h"
#include "nolp.h"
#include "notifier/painting.h"
#include "notifier/scheduling.h"
#include "pm/pm.h"

namespace {

void create(HWND hwnd)
{
    if (args == 0) {
        usage();
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    }
    settings_step(hwnd);
    if (!load_pictures(hwnd)) {
        return;
    }
    creation_step(hwnd);
}

void close(HWND hwnd)
{
    // A message that a check left for the user is shown before the program ends.
    const std::string pending = msg_copy();
    if (!pending.empty()) {
        info_msg(pending.c_str());
    }
    WinStopTimer(hab, hwnd, 1);
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
}

} // namespace

MRESULT WinMain(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        create(hwnd);
        return MRFROMLONG(0);
    case WM_BUTTON1DBLCLK:
        return check_at_once(hwnd, msg, mp1, mp2);
    case WM_TIMER:
        return tick(hwnd);
    case WM_USER_CHECK_NOW:
        return check_on_request(hwnd);
    case WM_ERASEBACKGROUND:
        return erase_background(hwnd);
    case WM_PAINT:
        return paint(hwnd);
    case WM_CLOSE:
        close(hwnd);
        return MRFROMLONG(0);
    default: // WM_COMMAND and every other message
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
