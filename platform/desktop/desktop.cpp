#include "desktop/desktop.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "desktop/dialog_window.h"
#include "desktop/frame_window.h"
#include "desktop/message_box.h"
#include "desktop/net_wm.h"
#include "desktop/placement.h"
#include "pm/win.h"

namespace pmdesktop {

namespace {

// What a window manager typically puts around a decorated window; enough to keep boxes and
// dialogs clear of the notifier before the real frame is known.
constexpr Decoration decorated{28, 4, 4, 4};

int clamp_short(ULONG v)
{
    return static_cast<int>(std::min<ULONG>(v, 32767));
}

// Windows that another client destroyed; the requests FLTK still makes for them fail, and
// that is expected.
std::set<XID> lost_windows;

// Protocol errors are races with the window manager or other clients (a window gone while we
// ask about it); Xlib's default would end the program for them.
int report_x_error(Display* d, XErrorEvent* e)
{
    if (lost_windows.count(e->resourceid) != 0) {
        return 0;
    }
    char text[160];
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "%s: X error (request %d): %s\n", program_invocation_short_name,
                 static_cast<int>(e->request_code), text);
    return 0;
}

[[noreturn]] int lost_display(Display*)
{
    std::fprintf(stderr, "%s: lost the connection to the X display \"%s\"\n", program_invocation_short_name,
                 Desktop::display_name().c_str());
    std::_Exit(255);
}

} // namespace

struct Desktop::Impl {
    bool opened = false;
    // wake() writes here; wait() watches it beside the X connection.
    int wake_fd = -1;
    std::atomic<bool> wake_pending{false};
    // Requests may wait in Xlib's buffer: set by every call that talks to the display. Flushing
    // an empty buffer still costs reads on the connection, once every idle second.
    bool unflushed = false;
    std::deque<pmcore::Input> inputs;
    std::map<HWND, std::unique_ptr<FrameWindow>> frames;
    std::map<ULONG, std::unique_ptr<MessageBox>> boxes;
    std::map<HWND, std::unique_ptr<DialogWindow>> dialogs;
    FrameWishes wishes;
    // Boxes and dialogs shown but not yet given the focus.
    std::set<Fl_Window*> awaiting_focus;
    // Frames the program put flush into the screen's top-right corner: they follow the corner
    // of the work area.
    std::set<HWND> cornered;

    InputSink sink()
    {
        return [this](pmcore::Input in) { inputs.push_back(std::move(in)); };
    }

    static Rect screen()
    {
        return {0, 0, DisplayWidth(fl_display, fl_screen), DisplayHeight(fl_display, fl_screen)};
    }

    // The top-right corner of what panels, docks and bars leave free, for a frame of cx x cy.
    static Rect corner(int cx, int cy)
    {
        const Rect area = work_area(screen());
        return {area.right() - cx, area.y, cx, cy};
    }

    void follow_work_area()
    {
        for (const HWND hwnd : cornered) {
            const auto it = frames.find(hwnd);
            if (it != frames.end() && it->second->shown() && !it->second->is_lost()) {
                FrameWindow& w = *it->second;
                const Rect at = corner(w.w(), w.h());
                if (at.x != w.x() || at.y != w.y()) {
                    w.place(at.x, at.y, at.w, at.h, false);
                }
            }
        }
    }

    // Boxes and dialogs keep clear of the shown frames (the notifier).
    std::vector<Rect> shown_frames() const
    {
        std::vector<Rect> out;
        for (const auto& [hwnd, w] : frames) {
            if (w->shown() && w->visible()) {
                out.push_back({w->x(), w->y(), w->w(), w->h()});
            }
        }
        return out;
    }

    // The shown, not lost frame of `hwnd`, for boxes and dialogs to be transient for.
    Fl_Window* owner_window(HWND hwnd) const
    {
        const auto it = frames.find(hwnd);
        if (it == frames.end() || !it->second->shown() || it->second->is_lost()) {
            return nullptr;
        }
        return it->second.get();
    }

    // Sees the X events before FLTK. A window destroyed by another client is taken from
    // FLTK's sight: FLTK would tear it down once more and crash in doing so.
    static int filter_event(void* event, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        const auto* e = static_cast<const XEvent*>(event);
        if (changes_work_area(e)) {
            self->follow_work_area();
            self->unflushed = true;
            return 0;
        }
        if (e->type == MapNotify || e->type == Expose) {
            // Once, when it first can: later the user may have put the focus elsewhere.
            for (auto it = self->awaiting_focus.begin(); it != self->awaiting_focus.end();) {
                if (may_show(e, *it) && take_focus(*it)) {
                    it = self->awaiting_focus.erase(it);
                } else {
                    ++it;
                }
            }
            return 0;
        }
        if (e->type != DestroyNotify) {
            return 0;
        }
        for (auto& [hwnd, w] : self->frames) {
            if (w->shown() && fl_xid(w.get()) == e->xdestroywindow.window) {
                lost_windows.insert(e->xdestroywindow.window);
                w->lost();
                return 1;
            }
        }
        return 0;
    }

    // Called by FLTK, or by wait() itself, when the wake descriptor is readable. The flag goes
    // first: a wake after the drain writes again.
    static void drain_wake(int fd, void* data)
    {
        static_cast<Impl*>(data)->wake_pending = false;
        std::uint64_t count = 0;
        while (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        }
    }

    // The toolkit is needed for more than the notifier: its own timers and widgets (boxes,
    // dialogs) then have their way.
    bool toolkit_busy() const { return !boxes.empty() || !dialogs.empty(); }

    static DialogScale dialog_scale()
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        DialogScale s;
        s.char_width = std::max(1, static_cast<int>(fl_width(alphabet) / 52 + 0.5));
        s.char_height = std::max(1, fl_height());
        return s;
    }
};

Desktop::Desktop() : impl_(std::make_unique<Impl>()) {}

Desktop::~Desktop()
{
    close();
}

std::string Desktop::display_name()
{
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

bool Desktop::open_display()
{
    if (fl_display) {
        return true;
    }
    // As FLTK's own opening does, but without ending the process when there is no display, and
    // in the C locale the program is written for: keys still give their characters, and the C
    // locale's compose table (dead keys for Latin-1) is a tenth of a UTF-8 locale's.
    XSetLocaleModifiers("@im=");
    XSetErrorHandler(report_x_error);
    XSetIOErrorHandler(lost_display);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        return false;
    }
    fl_open_display(d);
    return true;
}

bool Desktop::open()
{
    if (impl_->opened) {
        return true;
    }
    if (!open_display()) {
        return false;
    }
    // Before any other thread exists: the descriptor through which wake() interrupts wait().
    impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake_fd < 0) {
        return false;
    }
    Fl::add_fd(impl_->wake_fd, FL_READ, Impl::drain_wake, impl_.get());
    Fl::add_system_handler(Impl::filter_event, impl_.get());
    name_the_program();
    impl_->wishes = read_frame_wishes();
    watch_work_area();
    impl_->opened = true;
    return true;
}

void Desktop::close()
{
    if (!impl_->opened) {
        return;
    }
    impl_->awaiting_focus.clear();
    impl_->dialogs.clear();
    impl_->boxes.clear();
    impl_->cornered.clear();
    impl_->frames.clear();
    impl_->inputs.clear();
    Fl::flush();
    XFlush(fl_display);
    Fl::remove_system_handler(Impl::filter_event);
    Fl::remove_fd(impl_->wake_fd);
    ::close(impl_->wake_fd);
    impl_->wake_fd = -1;
    impl_->opened = false;
}

int Desktop::screen_width()
{
    return impl_->opened ? DisplayWidth(fl_display, fl_screen) : Driver::screen_width();
}

int Desktop::screen_height()
{
    return impl_->opened ? DisplayHeight(fl_display, fl_screen) : Driver::screen_height();
}

void Desktop::wait(std::uint64_t deadline_ms)
{
    if (!impl_->inputs.empty()) {
        return;
    }
    const std::uint64_t now = now_ms();
    if (impl_->toolkit_busy()) {
        double seconds = 0.0; // past the deadline: still take in what the display has sent
        if (deadline_ms == UINT64_MAX) {
            seconds = 1e20; // FLTK: wait for ever
        } else if (deadline_ms > now) {
            seconds = static_cast<double>(deadline_ms - now) / 1000.0;
        }
        Fl::wait(seconds);
        impl_->unflushed = true;
        return;
    }
    // Only the notifier is up: it wakes every second for its timer, and such a wake is to cost
    // no more than the wait itself. The toolkit is called only when there is something to draw
    // or the X connection has something for it.
    if (Fl::damage()) {
        Fl::flush();
        impl_->unflushed = true;
    }
    if (impl_->unflushed) {
        // Requests with replies may have read events into Xlib's queue, where the poll below
        // would not see them.
        XFlush(fl_display);
        impl_->unflushed = false;
        if (XEventsQueued(fl_display, QueuedAlready) > 0) {
            Fl::wait(0.0);
            impl_->unflushed = true; // event handlers may have made requests
            return;
        }
    }
    pollfd fds[2] = {{ConnectionNumber(fl_display), POLLIN, 0}, {impl_->wake_fd, POLLIN, 0}};
    timespec limit{};
    timespec* timeout = nullptr;
    if (deadline_ms != UINT64_MAX) {
        const std::uint64_t ms = deadline_ms > now ? deadline_ms - now : 0;
        limit.tv_sec = static_cast<time_t>(ms / 1000);
        limit.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        timeout = &limit;
    }
    if (ppoll(fds, 2, timeout, nullptr) > 0) {
        if (fds[1].revents != 0) {
            Impl::drain_wake(impl_->wake_fd, impl_.get());
        }
        if (fds[0].revents != 0) {
            Fl::wait(0.0);
            impl_->unflushed = true; // event handlers may have made requests
        }
    }
}

void Desktop::wake()
{
    // One outstanding wake is all a wait needs.
    if (impl_->wake_fd >= 0 && !impl_->wake_pending.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(impl_->wake_fd, &one, sizeof one);
    }
}

bool Desktop::next_input(pmcore::Input& out)
{
    if (impl_->inputs.empty()) {
        return false;
    }
    out = std::move(impl_->inputs.front());
    impl_->inputs.pop_front();
    return true;
}

bool Desktop::create_frame(HWND frame, const std::string& title, bool tasklist)
{
    impl_->unflushed = true;
    if (!impl_->opened) {
        return false;
    }
    impl_->frames[frame] =
        std::make_unique<FrameWindow>(frame, title, tasklist, impl_->wishes, impl_->sink());
    return true;
}

bool Desktop::place_frame(HWND frame, int x, int y, int cx, int cy, bool show)
{
    impl_->unflushed = true;
    const auto it = impl_->frames.find(frame);
    if (it == impl_->frames.end() || cx <= 0 || cy <= 0) {
        return false;
    }
    // Flush into the screen's top-right corner is where the program puts its window when the
    // user gave no place; panels would cover it there, so it goes into the work area's corner.
    const Rect screen = Impl::screen();
    Rect at{x, flip_y(y, cy, screen.h), cx, cy};
    if (x + cx == screen.w && y + cy == screen.h) {
        impl_->cornered.insert(frame);
        at = Impl::corner(cx, cy);
    } else {
        impl_->cornered.erase(frame);
    }
    it->second->place(at.x, at.y, cx, cy, show);
    return true;
}

void Desktop::present(HWND frame, const pmcore::Raster& raster)
{
    impl_->unflushed = true;
    const auto it = impl_->frames.find(frame);
    if (it != impl_->frames.end()) {
        it->second->present(raster);
    }
}

void Desktop::destroy_frame(HWND frame)
{
    impl_->unflushed = true;
    impl_->cornered.erase(frame);
    impl_->frames.erase(frame);
}

bool Desktop::show_box(const pmcore::BoxView& box)
{
    impl_->unflushed = true;
    if (!impl_->opened) {
        return false;
    }
    auto window = std::make_unique<MessageBox>(box, impl_->sink());
    const Rect screen = Impl::screen();
    const Rect want{(screen.w - window->w()) / 2, (screen.h - window->h()) / 2, window->w(), window->h()};
    const Rect at = place_clear_of(want, screen, decorated, impl_->shown_frames());
    window->show_at(at.x, at.y, impl_->owner_window(box.owner));
    if (!window->shown()) {
        return false;
    }
    impl_->awaiting_focus.insert(window.get());
    impl_->boxes[box.id] = std::move(window);
    return true;
}

void Desktop::close_box(ULONG id)
{
    impl_->unflushed = true;
    const auto it = impl_->boxes.find(id);
    if (it != impl_->boxes.end()) {
        impl_->awaiting_focus.erase(it->second.get());
        impl_->boxes.erase(it);
    }
}

bool Desktop::show_dialog(const pmcore::DialogView& view)
{
    impl_->unflushed = true;
    if (!impl_->opened) {
        return false;
    }
    const DialogScale scale = Impl::dialog_scale();
    auto window = std::make_unique<DialogWindow>(view, scale, impl_->sink());
    const Rect screen = Impl::screen();
    Rect want{scale.x(view.x), 0, window->w(), window->h()};
    int bottom = screen.h - scale.y(view.y); // lower edge, counted from the top of the screen
    if (view.style & FS_MOUSEALIGN) {
        // Relative to the mouse pointer. Placed here: FLTK would put a modal window over the
        // other windows of the program and cover the notifier.
        int mx = 0, my = 0;
        Fl::get_mouse(mx, my);
        want.x += mx;
        bottom = my - scale.y(view.y);
    }
    want.y = bottom - want.h;
    const Rect at = place_clear_of(want, screen, decorated, impl_->shown_frames());
    window->show_at(at.x, at.y, impl_->owner_window(view.owner));
    if (!window->shown()) {
        return false;
    }
    impl_->awaiting_focus.insert(window.get());
    impl_->dialogs[view.dialog] = std::move(window);
    return true;
}

void Desktop::close_dialog(HWND dialog)
{
    impl_->unflushed = true;
    const auto it = impl_->dialogs.find(dialog);
    if (it != impl_->dialogs.end()) {
        impl_->awaiting_focus.erase(it->second.get());
        impl_->dialogs.erase(it);
    }
}

void Desktop::beep(ULONG frequency, ULONG duration_ms)
{
    if (!impl_->opened) {
        return;
    }
    // The bell's pitch and length belong to the whole display: set them for this one ring only.
    XKeyboardState before{};
    XGetKeyboardControl(fl_display, &before);
    XKeyboardControl kc{};
    kc.bell_pitch = clamp_short(frequency);
    kc.bell_duration = clamp_short(duration_ms);
    XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &kc);
    XBell(fl_display, 0);
    kc.bell_pitch = static_cast<int>(before.bell_pitch);
    kc.bell_duration = static_cast<int>(before.bell_duration);
    XChangeKeyboardControl(fl_display, KBBellPitch | KBBellDuration, &kc);
    // A round trip: a bell whose program ends right after it was otherwise at times not rung.
    XSync(fl_display, False);
}

} // namespace pmdesktop
