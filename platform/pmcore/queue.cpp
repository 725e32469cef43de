// The message queue. WinGetMsg hands out, in this order: posted messages (WM_QUIT ends the
// loop), input from the backend, WM_PAINT for an invalid window, WM_TIMER for a timer that
// is due. Repaints and ticks are made when asked for and never stored, so a thread that
// stalls finds at most one repaint per window and one tick per timer waiting.
#include "pmcore/queue.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "pm/gpi.h"
#include "pm/testing.h"
#include "pm/win.h"
#include "pmcore/constants.h"
#include "pmcore/driver.h"
#include "pmcore/errors.h"
#include "pmcore/field_text.h"
#include "pmcore/paint.h"
#include "pmcore/state.h"

namespace pmcore {
namespace {

// How fetch_once is to treat what it finds: without remove the message stays where it is, and
// skip_quit passes over WM_QUIT but leaves it posted for an outer loop.
struct Fetch {
    bool remove = true;
    bool skip_quit = false;
};

QMSG make_msg(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr)
{
    QMSG m{};
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = static_cast<ULONG>(driver().now_ms());
    return m;
}

// Backend input becomes messages (or direct effects) on the window thread.
void take_input(State& s, Queue& q, const Input& in)
{
    // Called with s.mu held. The window may be gone by the time its input is read, so w can be
    // null and the cases that use it drop such input.
    Window* w = find_window(s, in.window);
    switch (in.kind) {
    case Input::Kind::DoubleClick:
        // modal_owners is raised by WinMessageBox for the owner, so a double click while a box is
        // open is discarded, not kept for later. A close request below has no such test.
        if (w != nullptr && w->kind == Window::Kind::Frame && w->modal_owners == 0) {
            q.input.push_back({make_msg(w->client != 0 ? w->client : w->handle, WM_BUTTON1DBLCLK)});
        }
        break;
    case Input::Kind::CloseRequest:
        if (w != nullptr && w->kind == Window::Kind::Frame) {
            q.input.push_back({make_msg(w->client != 0 ? w->client : w->handle, WM_CLOSE)});
        }
        break;
    case Input::Kind::Expose:
        // Only sets flags, so several exposures before the next fetch end in one WM_PAINT. The
        // erase flag also makes fetch_once send WM_ERASEBACKGROUND first, which
        // WinInvalidateRegion does not ask for.
        if (w != nullptr && w->kind == Window::Kind::Frame && w->client != 0) {
            if (Window* c = find_window(s, w->client)) {
                c->invalid = true;
                c->erase = true;
            }
        }
        break;
    case Input::Kind::BoxDismissed:
        // The false value is what WinMessageBox's loop waits for; it erases the entry itself.
        // Using find keeps an unknown id from creating one.
        if (auto it = s.boxes.find(in.id); it != s.boxes.end()) {
            it->second = false;
        }
        break;
    case Input::Kind::DialogText:
        if (w != nullptr && w->kind == Window::Kind::Dialog && !w->dismissed) {
            for (auto& [h, c] : s.windows) {
                if (c.parent == w->handle && c.id == in.id && c.kind == Window::Kind::Control) {
                    std::string text = fit_field(in.text, c.text_limit);
                    // The new text travels with its message and is stored in the control when
                    // fetch_once removes that message, so the control's text changes in step with
                    // its EN_CHANGE and not ahead of earlier messages.
                    q.input.push_back(
                        {make_msg(w->handle, WM_CONTROL, MPFROM2SHORT(static_cast<USHORT>(in.id), EN_CHANGE),
                                  MPFROMLONG(c.handle)),
                         c.handle, std::move(text)});
                    break;
                }
            }
        }
        break;
    case Input::Kind::DialogCommand:
        if (w != nullptr && w->kind == Window::Kind::Dialog && !w->dismissed) {
            q.input.push_back({make_msg(w->handle, WM_COMMAND, MPFROM2SHORT(static_cast<USHORT>(in.id), 0),
                                        MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0))});
        }
        break;
    case Input::Kind::DialogClose:
        // A dialog closed by the user is never taken as accepted.
        if (w != nullptr && w->kind == Window::Kind::Dialog && !w->dismissed) {
            // No message is queued for this. Once the flag is set, later text, commands and closes
            // for the dialog are ignored.
            w->dismissed = true;
            w->result = 0;
        }
        break;
    }
}

// Takes the oldest posted message that may be handed out: with skip_quit, a queue of WM_QUIT
// followed by another message gives the second. The caller holds s.mu.
std::optional<QMSG> take_posted(Queue& q, const Fetch& f)
{
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (f.skip_quit && it->msg == WM_QUIT) {
            continue;
        }
        QMSG m = *it;
        if (f.remove) {
            q.posted.erase(it);
        }
        return m;
    }
    return std::nullopt;
}

// One pass over the sources; nothing when none has a message.
std::optional<QMSG> fetch_once(const Fetch& f)
{
    State& s = state();
    const auto me = std::this_thread::get_id();
    {
        std::lock_guard lock(s.mu);
        Queue* q = queue_of_thread(s, me);
        if (q == nullptr) {
            return std::nullopt;
        }
        // Returning here leaves the backend's input unread, which is what puts posted messages
        // ahead of it.
        if (auto m = take_posted(*q, f)) {
            return m;
        }
    }

    Input in;
    // The driver is called without s.mu; the lock is taken for each input and released again. All
    // waiting input is drained even for a peek, which loses nothing because it goes to the queue's
    // own list.
    while (driver().next_input(in)) {
        std::lock_guard lock(s.mu);
        if (Queue* q = queue_of_thread(s, me)) {
            take_input(s, *q, in);
        }
    }

    HWND erase_first = 0;
    std::optional<QMSG> found;
    {
        std::lock_guard lock(s.mu);
        // Looked up again, since the lock was released in between and the earlier pointer may no
        // longer hold.
        Queue* q = queue_of_thread(s, me);
        if (q == nullptr) {
            return std::nullopt;
        }
        if (!q->input.empty()) {
            InputMessage m = q->input.front();
            if (f.remove) {
                q->input.pop_front();
                // The text goes into the control only on removal; a peek shows the message and
                // leaves the control as it was.
                if (m.text) {
                    if (Window* c = find_window(s, m.control)) {
                        c->text = *m.text;
                    }
                }
            }
            return m.msg;
        }
        for (auto& [h, w] : s.windows) {
            if (w.invalid && w.thread == me) {
                found = make_msg(h, WM_PAINT);
                if (f.remove) {
                    // Validated when handed out: a repaint that fails cannot loop.
                    w.invalid = false;
                    if (w.erase) {
                        w.erase = false;
                        // Only remembered here: the message is sent after the lock is released,
                        // because the window procedure may call functions that take s.mu.
                        erase_first = h;
                    }
                }
                break;
            }
        }
        if (!found) {
            const std::uint64_t now = driver().now_ms();
            Timer* due = nullptr;
            for (Timer& t : q->timers) {
                // Picks the timer that has been due longest: at 1000, one due at 950 goes before
                // one due at 990. On a tie the earlier entry in the list wins.
                if (t.due <= now && (due == nullptr || t.due < due->due)) {
                    due = &t;
                }
            }
            if (due != nullptr) {
                found = make_msg(due->hwnd, WM_TIMER, MPFROMLONG(due->id));
                if (f.remove) {
                    // Keep the cadence, but never owe more than one tick.
                    due->due += due->period;
                    // With a period of 100 and a tick due at 1000, fetching it at 1030 sets the
                    // next to 1100, so the delay does not add up. Fetching it at 1350 would leave
                    // 1100 in the past, so the next becomes 1450 and the missed ticks are dropped.
                    if (due->due <= now) {
                        due->due = now + due->period;
                    }
                }
            }
        }
    }
    if (erase_first != 0) {
        // The frame paints itself before the client: WM_ERASEBACKGROUND, and on TRUE the
        // client is filled with the system window colour.
        if (LONGFROMMR(send(erase_first, WM_ERASEBACKGROUND, nullptr, nullptr)) != 0) {
            const std::uint32_t colour = rgb_of_colour(SYSCLR_WINDOW);
            std::lock_guard lock(s.mu);
            // Looked up anew because the window procedure may have destroyed the window. The fill
            // happens before WM_PAINT is returned, so the program draws on the cleared raster.
            if (Window* w = find_window(s, erase_first)) {
                w->raster.fill(colour);
            }
        }
    }
    return found;
}

void wait_for_work()
{
    State& s = state();
    // The largest value stands for no deadline: without timers the wait has no time of its own to
    // end at.
    std::uint64_t deadline = std::numeric_limits<std::uint64_t>::max();
    {
        std::lock_guard lock(s.mu);
        if (Queue* q = queue_of_thread(s, std::this_thread::get_id())) {
            for (const Timer& t : q->timers) {
                deadline = std::min(deadline, t.due);
            }
        }
    }
    // Called after the lock is released, so that other threads can take it to post messages during
    // the wait.
    driver().wait(deadline);
}

bool has_queue()
{
    State& s = state();
    std::lock_guard lock(s.mu);
    return queue_of_thread(s, std::this_thread::get_id()) != nullptr;
}

} // namespace

// Handles one message or waits once; the caller repeats it and tests its own condition. False
// means that the thread has no queue, so there is nothing to wait on.
bool modal_step(const std::function<bool()>& done)
{
    if (!has_queue()) {
        return false;
    }
    // WM_QUIT stays posted while the modal loop runs, so the program's main loop still receives it
    // afterwards.
    if (auto m = fetch_once({.remove = true, .skip_quit = true})) {
        WinDispatchMsg(0, &*m);
    } else if (!done()) { // input (the box's OK) may have ended it without a message
        wait_for_work();
    }
    return true;
}

} // namespace pmcore

using namespace pmcore;

BOOL WinGetMsg(HAB, PQMSG msg, HWND, ULONG, ULONG)
{
    if (!has_queue()) {
        set_error(PMERR_CALL_FAILED, "No message queue on this thread.");
        *msg = QMSG{};
        // A program's loop ends on this instead of waiting for messages that cannot come.
        msg->msg = WM_QUIT;
        return FALSE;
    }
    for (;;) {
        if (auto m = fetch_once({})) {
            *msg = *m;
            // WM_QUIT has been removed from the queue by now, so it ends one loop only. The window
            // and range arguments are not used as filters.
            return m->msg == WM_QUIT ? FALSE : TRUE;
        }
        wait_for_work();
    }
}

BOOL WinPeekMsg(HAB, PQMSG msg, HWND, ULONG, ULONG, ULONG options)
{
    // Does not wait. Without PM_REMOVE a repaint stays pending and a timer stays due, so the next
    // call can find the same message.
    if (auto m = fetch_once({.remove = (options & PM_REMOVE) != 0})) {
        *msg = *m;
        return TRUE;
    }
    return FALSE;
}

MRESULT WinDispatchMsg(HAB, const QMSG* msg)
{
    return send(msg->hwnd, msg->msg, msg->mp1, msg->mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    State& s = state();
    {
        std::lock_guard lock(s.mu);
        // The queue is found by the target window, not by the calling thread, so any thread may
        // post.
        Queue* q = queue_of_window(s, hwnd);
        if (q == nullptr) {
            return FALSE;
        }
        q->posted.push_back(make_msg(hwnd, msg, mp1, mp2));
    }
    // Wakes a thread that may be in wait_for_work, after the lock it will need has been released.
    wake_driver();
    return TRUE;
}

BOOL WinInvalidateRegion(HWND hwnd, LHANDLE, BOOL)
{
    State& s = state();
    {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, hwnd);
        if (w == nullptr) {
            return FALSE;
        }
        // A flag rather than a message: repeated calls before the next fetch give one WM_PAINT.
        // The full window is marked, whatever region was passed.
        w->invalid = true;
    }
    wake_driver();
    return TRUE;
}

ULONG WinStartTimer(HAB, HWND hwnd, ULONG id, ULONG timeout_ms)
{
    State& s = state();
    std::lock_guard lock(s.mu);
    Queue* q = queue_of_window(s, hwnd);
    // An id of 0 is refused because the function returns the id, and 0 is its sign of failure.
    if (q == nullptr || id == 0) {
        return 0;
    }
    const std::uint64_t due = driver().now_ms() + timeout_ms;
    for (Timer& t : q->timers) {
        // Window and id together name a timer. Starting it again replaces its period and counts
        // anew from now: at 5000 with 250 it is due at 5250.
        if (t.hwnd == hwnd && t.id == id) {
            t.period = timeout_ms;
            t.due = due;
            return id;
        }
    }
    q->timers.push_back({hwnd, id, timeout_ms, due});
    return id;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG id)
{
    State& s = state();
    std::lock_guard lock(s.mu);
    Queue* q = queue_of_window(s, hwnd);
    if (q == nullptr) {
        return FALSE;
    }
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        return FALSE;
    }
    // Ticks are made by fetch_once from this list and not stored, so no tick for the timer is left
    // in the queue.
    q->timers.erase(it);
    return TRUE;
}
