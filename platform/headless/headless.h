// The headless desktop: a backend for tests. A virtual clock drives timers and DosSleep; a
// scripted user, driven from the test's own thread, answers message boxes and dialogs,
// double-clicks and closes; any call whose failure the program acts on can be made to fail.
//
// The program runs on its own thread (the window thread); the test thread calls the methods
// below. Every wait here is bounded in real time, so a hung program fails the test instead of
// hanging it.
//
// Tests drive the stand-in with calls the program does not use (pm/testing.h); they come
// with this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pm/testing.h"
#include "pmcore/driver.h"

namespace headless {

using namespace std::chrono_literals;
using pmcore::Call;
using pmcore::Fault;

struct BoxRecord {
    ULONG id = 0;
    HWND owner = 0;
    std::string title;
    std::string text;
    ULONG style = 0;
    bool open = false;
};

struct FrameRecord {
    HWND frame = 0;
    std::string title;
    bool tasklist = false;
    bool placed = false;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool shown = false;
    bool destroyed = false;
    bool lost = false;     // another client destroyed it: nothing shows any more
    int presents = 0;      // how often WinEndPaint handed the raster over
    pmcore::Raster screen; // what the desktop shows: the last raster handed over
};

struct Beep {
    ULONG frequency;
    ULONG duration_ms;
};

class Desktop final : public pmcore::Driver {
  public:
    // Installs itself as the stand-in's driver; the destructor uninstalls it.
    Desktop();
    ~Desktop() override;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // --- set-up (before the program starts) ---
    void set_screen(int width, int height);
    void set_system_window_colour(std::uint32_t rgb);
    void set_open_fails(bool fails); // no desktop: WinInitialize fails

    // Arms a fault: the next `times` calls of `call` (with `arg`, or any when arg is 0) fail.
    void fail(Call call, Fault fault, int times = 1, ULONG arg = 0);
    // Boxes cannot be shown for the next `times` calls of WinMessageBox.
    void fail_boxes(int times = 1);

    // True once a window thread has opened the desktop (WinInitialize).
    bool opened() const;

    // --- virtual clock ---
    std::uint64_t now() const;
    // Waits (real time, bounded) until the window thread blocks with nothing to do at the
    // current virtual time, or has ended. False on the real-time limit.
    bool wait_idle(std::chrono::milliseconds limit = 10s);
    // Moves the virtual clock forward by ms in steps, stopping at every timer or sleep that
    // falls due and letting the window thread run to idle each time. Called on the window
    // thread itself (a test that makes its own windows), it only moves the clock.
    bool advance(std::uint64_t ms, std::chrono::milliseconds limit = 20s);

    // The machine sleeps for ms and wakes again: DosQuerySleptMs jumps by ms while the virtual
    // clock, like the monotonic one, stands still.
    void suspend(std::uint64_t ms);

    // --- the program's window ---
    std::optional<FrameRecord> frame() const; // the first frame the program created
    pmcore::Raster screen() const;            // its last presented raster
    void double_click();
    void close_from_window_list();
    void uncover(); // expose: erase, then repaint
    // Another client destroys the window: the desktop shows nothing of it any more and asks
    // the program to close, as the X desktop does.
    void destroy_by_another_client();

    // --- message boxes ---
    std::vector<BoxRecord> boxes() const;     // every box shown, oldest first
    std::optional<BoxRecord> top_box() const; // the topmost open box
    // Waits for an open box beyond the first `seen` boxes shown; returns it.
    std::optional<BoxRecord> wait_box(std::size_t seen = 0, std::chrono::milliseconds limit = 10s);
    void press_ok();       // closes the topmost open box
    int box_calls() const; // WinMessageBox calls, shown or not

    // --- dialogs ---
    std::optional<pmcore::DialogView> dialog() const; // the open dialog
    std::optional<pmcore::DialogView> wait_dialog(std::chrono::milliseconds limit = 10s);
    std::string field(ULONG id) const; // a control's text as the user sees it
    // Types the characters one by one: one change (EN_CHANGE) per keystroke that changes the
    // text; keystrokes beyond the field's limit change nothing.
    void type(ULONG id, const std::string& text);
    void backspace(ULONG id, int times = 1);
    void clear(ULONG id); // select all and delete: one change when the field was not empty
    void press(ULONG id);
    void close_dialog(); // Escape or the window manager's close

    // --- records ---
    std::vector<Beep> beeps() const;

    // --- Driver ---
    bool open() override;
    void close() override;
    int screen_width() override;
    int screen_height() override;
    std::uint32_t system_window_colour() override;
    std::uint64_t now_ms() override;
    std::uint64_t slept_ms() override;
    void wait(std::uint64_t deadline_ms) override;
    void wake() override;
    bool next_input(pmcore::Input& out) override;
    void sleep(ULONG ms) override;
    bool create_frame(HWND frame, const std::string& title, bool tasklist) override;
    bool place_frame(HWND frame, int x, int y, int cx, int cy, bool show) override;
    void present(HWND frame, const pmcore::Raster& raster) override;
    void destroy_frame(HWND frame) override;
    bool show_box(const pmcore::BoxView& box) override;
    void close_box(ULONG id) override;
    bool show_dialog(const pmcore::DialogView& dialog) override;
    void close_dialog(HWND dialog) override;
    void beep(ULONG frequency, ULONG duration_ms) override;
    Fault fault(Call call, ULONG arg) override;

  private:
    struct Armed {
        Call call;
        Fault fault;
        int times;
        ULONG arg;
    };
    struct Sleeper {
        std::uint64_t deadline;
        bool woken = false;
    };

    void push_input(pmcore::Input input);
    bool idle_locked() const;
    std::optional<std::uint64_t> next_deadline_locked() const;

    mutable std::mutex mu_;
    std::condition_variable cv_; // any change: clock, input, wake, block state

    int screen_w_ = 1024;
    int screen_h_ = 768;
    std::uint32_t window_colour_ = 0xFFFFFF;
    bool open_fails_ = false;

    std::uint64_t now_ = 0;
    std::uint64_t slept_ = 0;
    // The window thread's block state.
    bool window_thread_known_ = false;
    std::thread::id window_thread_;
    bool window_thread_ended_ = false;
    bool waiting_ = false;
    std::uint64_t wait_deadline_ = 0;
    bool wake_pending_ = false;
    std::map<std::thread::id, Sleeper> sleepers_;

    std::deque<pmcore::Input> input_;
    std::vector<Armed> armed_;
    int boxes_to_fail_ = 0;
    int box_calls_ = 0;

    std::vector<FrameRecord> frames_;
    std::vector<BoxRecord> boxes_;
    std::optional<pmcore::DialogView> dialog_;
    std::map<ULONG, std::string> fields_;
    std::vector<Beep> beeps_;
};

} // namespace headless
