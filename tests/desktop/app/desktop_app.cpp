// A small program written against the stand-in, run on the desktop backend by the desktop
// tests. It reports what reaches it on stdout, one line an event, so that a test can follow
// it while it drives the desktop like a user.
//
//   desktop_app window [X Y]   a 110 x 42 frame (top-right corner unless X Y are given)
//   desktop_app box [X Y]      ... that opens a message box at its first tick
//   desktop_app dialog [X Y]   ... that runs the test dialog at its first tick, then ends
//   desktop_app beep           ... that sounds one beep at its first tick, then ends
//   desktop_app wake           ... with no timer; each SIGUSR1 makes another thread invalidate it
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/desktop.h"
#include "pm/pm.h"
#include "pm/testing.h"
#include "pmcore/driver.h"

namespace {

constexpr PCSZ title = "Yotra 3.5, 27.3.97";
constexpr ULONG tick_ms = 100;
constexpr ULONG dialog_id = 200;

enum class Mode { Window, Box, Dialog, Beep, Wake };
Mode mode = Mode::Window;
HWND frame = 0;
bool started = false; // the first tick has run the mode's action
int ticks_in_modal = 0;
bool in_modal = false;

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

// The password field's text is reported only as its length and this digest.
std::uint32_t fnv1a(const char* text)
{
    std::uint32_t h = 2166136261u;
    for (; *text; ++text) {
        h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
    }
    return h;
}

constexpr ULONG label_style = SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE;
constexpr ULONG field_style = ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE;
constexpr ULONG button_style = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;

const DLGITEM dialog_items[] = {
    {WC_FRAME, dialog_id, "Desktop test dialog",
     WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_MOUSEALIGN, FCF_TITLEBAR | FCF_SYSMENU,
     12, 44, 150, 80},
    {WC_STATIC, 201, "Name", label_style, 0, 3, 65, 43, 8},
    {WC_STATIC, 202, "Password", label_style, 0, 3, 50, 43, 8},
    {WC_STATIC, 203, "Note", label_style, 0, 3, 35, 43, 8},
    {WC_ENTRYFIELD, 301, "", field_style, 0, 52, 65, 95, 8},
    {WC_ENTRYFIELD, 302, "", field_style | ES_UNREADABLE, 0, 52, 50, 95, 8},
    {WC_ENTRYFIELD, 303, "", field_style, 0, 52, 35, 95, 8},
    {WC_BUTTON, 400, "OK", button_style, 0, 52, 2, 30, 12},
    {WC_BUTTON, 401, "CANCEL", button_style, 0, 90, 2, 40, 12},
};
const DLGTEMPLATE dialog_template{dialog_items, sizeof dialog_items / sizeof dialog_items[0]};
const RESOURCE resources[] = {{RT_DIALOG, dialog_id, &dialog_template, sizeof dialog_template}};

std::string field_text(HWND dlg, ULONG id)
{
    char buffer[80];
    WinQueryWindowText(WinWindowFromID(dlg, id), sizeof buffer, buffer);
    return buffer;
}

MRESULT dialog_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == EN_CHANGE) {
        const ULONG id = SHORT1FROMMP(mp1);
        const std::string text = field_text(dlg, id);
        if (id == 302) {
            say("change 302 length=%zu", text.size());
        } else {
            say("change %lu %s", static_cast<unsigned long>(id), text.c_str());
        }
    } else if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 400) {
        const std::string pass = field_text(dlg, 302);
        say("field 301 %s", field_text(dlg, 301).c_str());
        say("field 302 length=%zu digest=%08x", pass.size(), fnv1a(pass.c_str()));
        say("field 303 %s", field_text(dlg, 303).c_str());
        WinDismissDlg(dlg, 1);
        return nullptr;
    } else if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 401) {
        WinDismissDlg(dlg, 0);
        return nullptr;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

void paint(HWND hwnd)
{
    // Red along the bottom, blue along the top: shows that the raster is not upside down.
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    if (hps == 0) {
        say("paint-failed");
        return;
    }
    for (LONG y = 0; y < 42; ++y) {
        if (y >= 5 && y < 37) {
            continue;
        }
        GpiSetColor(hps, y < 5 ? CLR_RED : CLR_BLUE);
        const POINTL from{0, y};
        const POINTL to{109, y};
        GpiMove(hps, &from);
        GpiPolyLine(hps, 1, &to);
    }
    WinEndPaint(hps);
    say("paint");
}

void first_tick(HWND hwnd)
{
    switch (mode) {
    case Mode::Window:
        break;
    case Mode::Box: {
        say("box-open");
        in_modal = true;
        const ULONG r =
            WinMessageBox(HWND_DESKTOP, frame, "First line of the box\nuser@example.org & 100% @sign",
                          "Desktop test box", 0, MB_MOVEABLE);
        in_modal = false;
        say("box-closed result=%lu ticks=%d", static_cast<unsigned long>(r), ticks_in_modal);
        break;
    }
    case Mode::Dialog: {
        in_modal = true;
        const ULONG r = WinDlgBox(HWND_DESKTOP, frame, dialog_proc, NULLHANDLE, dialog_id, nullptr);
        in_modal = false;
        say("dialog-result %lu", static_cast<unsigned long>(r));
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        break;
    }
    case Mode::Wake:
        break;
    case Mode::Beep:
        DosBeep(1000, 200);
        say("beeped");
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        break;
    }
}

MRESULT window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_ERASEBACKGROUND:
        return MRFROMLONG(TRUE);
    case WM_PAINT:
        paint(hwnd);
        return nullptr;
    case WM_BUTTON1DBLCLK:
        say("dblclick");
        return nullptr;
    case WM_TIMER:
        if (in_modal) {
            ++ticks_in_modal;
            say("tick-in-modal %d", ticks_in_modal);
        } else if (!started) {
            started = true;
            first_tick(hwnd);
        }
        return nullptr;
    case WM_CLOSE:
        say("close");
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* m = argc > 1 ? argv[1] : "window";
    if (std::strcmp(m, "box") == 0) {
        mode = Mode::Box;
    } else if (std::strcmp(m, "dialog") == 0) {
        mode = Mode::Dialog;
    } else if (std::strcmp(m, "beep") == 0) {
        mode = Mode::Beep;
    } else if (std::strcmp(m, "wake") == 0) {
        mode = Mode::Wake;
    }
    // Before any thread exists, so that only the invalidating thread takes the signal.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    pmdesktop::Desktop desktop;
    pmcore::install_driver(&desktop);
    PmBindResources(resources, 1);

    const HAB hab = WinInitialize(0);
    if (hab == 0) {
        std::fprintf(stderr, "desktop_app: no X display\n");
        return 2;
    }
    const HMQ queue = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "DesktopTest", window_proc, CS_SIZEREDRAW, 0);
    ULONG flags = FCF_TASKLIST;
    HWND client = 0;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "DesktopTest", title, 0, NULLHANDLE, 1000, &client);
    if (frame == 0) {
        std::fprintf(stderr, "desktop_app: no window\n");
        return 2;
    }
    LONG x = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - 110;
    LONG y = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 42;
    if (argc > 3) {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
    }
    WinSetWindowPos(frame, HWND_TOP, x, y, 110, 42, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    say("shown");
    // Joined before the stand-in is taken down: its last invalidation may still be waking the
    // window thread when the window is closed.
    std::thread waker;
    std::atomic<bool> quitting{false};
    if (mode == Mode::Wake) {
        // The window thread waits with no timer due; only the other thread's invalidation can
        // end its wait.
        waker = std::thread([client, usr1, &quitting] {
            for (;;) {
                int signal = 0;
                if (sigwait(&usr1, &signal) != 0) {
                    continue;
                }
                if (quitting) {
                    return;
                }
                say("invalidate");
                WinInvalidateRegion(client, NULLHANDLE, FALSE);
            }
        });
    } else {
        WinStartTimer(hab, client, 1, tick_ms);
    }

    QMSG message{};
    while (WinGetMsg(hab, &message, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(hab, &message);
    }
    if (waker.joinable()) {
        quitting = true;
        pthread_kill(waker.native_handle(), SIGUSR1);
        waker.join();
    }
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(queue);
    WinTerminate(hab);
    pmcore::install_driver(nullptr);
    say("end");
    return 0;
}
