// The one interface between the generic core and a desktop backend. Every operation has a null
// default, so a backend implements only what its desktop has. The core calls the driver from
// the window thread, except wake(), which any thread may call, and sleep(), which the thread
// that sleeps calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pm/types.h"
#include "pmcore/raster.h"

namespace pmcore {

// Input a backend hands to the core; the core turns it into messages in WinGetMsg.
struct Input {
    enum class Kind {
        DoubleClick,   // button 1 double click on a frame (window: the frame)
        CloseRequest,  // the desktop asks a frame to close (window list, window manager)
        Expose,        // a frame was shown or uncovered: erase, then repaint
        BoxDismissed,  // the user closed message box `id`
        DialogText,    // the user changed the text of control `id` of dialog `window` to `text`
        DialogCommand, // the user pressed push button `id` of dialog `window`
        DialogClose,   // the user closed dialog `window` (Escape, window manager)
    };
    Kind kind;
    HWND window = 0;
    ULONG id = 0;
    std::string text;
};

struct BoxView {
    ULONG id;   // the core's id of this box, echoed in BoxDismissed
    HWND owner; // 0: no owner (shown during window creation)
    std::string title;
    std::string text; // lines separated by "\n"
    ULONG style;
};

struct ControlView {
    std::string window_class; // one of WC_STATIC, WC_ENTRYFIELD, WC_BUTTON
    ULONG id;
    std::string text;
    ULONG style;
    int x, y, cx, cy; // dialog units, lower-left origin, relative to the dialog
    ULONG text_limit; // entry fields: most characters the field takes
};

struct DialogView {
    HWND dialog;
    HWND owner;
    std::string title;
    ULONG style;
    ULONG frame_flags;
    int x, y, cx, cy;                  // dialog units
    std::vector<ControlView> controls; // template order, which is also the tab order
};

// Calls whose failure the program reports or acts on; a backend (the test desktop) may make
// any of them fail.
enum class Call {
    WinInitialize,
    WinCreateMsgQueue,
    WinRegisterClass,
    WinCreateStdWindow,
    WinSetWindowPos,
    WinBeginPaint,
    GpiLoadBitmap,
    DosSleep,
    BeginThread,
    DosKillThread,
};

struct Fault {
    bool fail = false;
    bool with_error_info = true; // leave error information for WinGetErrorInfo
    APIRET rc = 0;               // return code for the control program calls
};

class Driver {
  public:
    virtual ~Driver() = default;

    // WinInitialize / WinTerminate. open() false: no desktop (the call fails).
    virtual bool open() { return true; }
    virtual void close() {}

    virtual int screen_width() { return 1024; }
    virtual int screen_height() { return 768; }
    virtual std::uint32_t system_window_colour() { return 0xFFFFFF; }

    // Milliseconds on the clock that drives timers and DosSleep.
    virtual std::uint64_t now_ms();
    // Milliseconds the machine has been suspended since it booted (DosQuerySleptMs).
    virtual std::uint64_t slept_ms();
    // Blocks the window thread until input may be waiting, wake() was called since the last
    // wait, or now_ms() reaches deadline_ms (UINT64_MAX: no deadline).
    virtual void wait(std::uint64_t deadline_ms) = 0;
    // Makes the current or next wait() return. Any thread.
    virtual void wake() = 0;
    // The next input event, if any. Window thread.
    virtual bool next_input(Input& /*out*/) { return false; }
    // DosSleep: blocks the calling thread for ms on this driver's clock.
    virtual void sleep(ULONG ms);

    // Top-level frames. Positions are desktop pixels, origin at the lower-left of the screen.
    virtual bool create_frame(HWND /*frame*/, const std::string& /*title*/, bool /*tasklist*/)
    {
        return true;
    }
    virtual bool place_frame(HWND /*frame*/, int /*x*/, int /*y*/, int /*cx*/, int /*cy*/, bool /*show*/)
    {
        return true;
    }
    virtual void present(HWND /*frame*/, const Raster& /*raster*/) {}
    virtual void destroy_frame(HWND /*frame*/) {}

    // Message boxes: show and return at once; false means no box could be shown.
    // The user's closing comes back as Input::Kind::BoxDismissed.
    virtual bool show_box(const BoxView& /*box*/) { return false; }
    virtual void close_box(ULONG /*id*/) {}

    // Dialogs: show and return at once; input comes back as Dialog* events.
    virtual bool show_dialog(const DialogView& /*dialog*/) { return false; }
    virtual void close_dialog(HWND /*dialog*/) {}

    virtual void beep(ULONG /*frequency*/, ULONG /*duration_ms*/) {}

    // Fault injection; `arg` tells calls apart (the resource id for GpiLoadBitmap).
    virtual Fault fault(Call /*call*/, ULONG /*arg*/ = 0) { return {}; }
};

// The driver the stand-in runs on. Installed by the process entry before the program starts;
// once a new one is installed, no other thread is still inside the one it replaces.
void install_driver(Driver* driver);
Driver& driver();
// The one way other threads reach the backend: ends its wait. Once install_driver has
// returned, the backend it replaced is no longer called, so it may be destroyed.
void wake_driver();

} // namespace pmcore
