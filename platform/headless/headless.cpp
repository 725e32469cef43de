// The headless desktop. Time stands still until a test advances it; the window thread's
// blocking points (wait, sleep) are tracked so that a test can tell when the program has
// nothing left to do at the current virtual time.
#include "headless/headless.h"

#include <algorithm>
#include <limits>

#include "pmcore/field_text.h"

namespace headless {
namespace {

// The desktop alive now; a window thread's exit reaches only that one.
std::mutex live_mu;
Desktop* live = nullptr;

// A wait with this deadline is no coming event: next_deadline_locked skips it, so advance never
// jumps the clock there.
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

} // namespace

Desktop::Desktop()
{
    pmcore::install_driver(this);
    std::lock_guard lock(live_mu);
    live = this;
}

Desktop::~Desktop()
{
    pmcore::install_driver(nullptr);
    std::lock_guard lock(live_mu);
    live = nullptr;
}

void Desktop::set_screen(int width, int height)
{
    std::lock_guard lock(mu_);
    screen_w_ = width;
    screen_h_ = height;
}

void Desktop::set_system_window_colour(std::uint32_t rgb)
{
    std::lock_guard lock(mu_);
    window_colour_ = rgb;
}

void Desktop::set_open_fails(bool fails)
{
    std::lock_guard lock(mu_);
    open_fails_ = fails;
}

void Desktop::fail(Call call, Fault fault, int times, ULONG arg)
{
    std::lock_guard lock(mu_);
    // Set here, so the caller need only fill in the rest of the fault. Faults for the same call
    // are used up in the order they were armed.
    fault.fail = true;
    armed_.push_back({call, fault, times, arg});
}

void Desktop::fail_boxes(int times)
{
    std::lock_guard lock(mu_);
    boxes_to_fail_ += times;
}

bool Desktop::opened() const
{
    std::lock_guard lock(mu_);
    return window_thread_known_;
}

std::uint64_t Desktop::now() const
{
    std::lock_guard lock(mu_);
    return now_;
}

// The caller holds mu_. The answer is about being blocked at the current virtual time: a deadline
// still ahead does not count as work, one that has come does.
bool Desktop::idle_locked() const
{
    for (const auto& [thread, s] : sleepers_) {
        // A sleeper stays in the map until it has really run again. Counting a due one as busy
        // keeps the clock from moving on before it has woken, on whichever thread it sleeps.
        if (s.deadline <= now_) {
            return false; // due, about to wake
        }
    }
    // A program that has not opened the desktop yet is busy, so wait_idle also waits for its
    // start. A thread that ended without opening successfully still counts as idle.
    if (!window_thread_known_ || window_thread_ended_) {
        return window_thread_ended_;
    }
    // Queued input does not matter here: sleep() ends by the clock alone, so the thread cannot
    // take the input before its deadline.
    if (sleepers_.count(window_thread_) != 0) {
        return true;
    }
    // waiting_ stays true until the woken thread holds the lock again. Without the other three
    // tests, a test that pushes input and asks at once would find the desktop idle before the
    // thread had reacted.
    return waiting_ && !wake_pending_ && input_.empty() && now_ < wait_deadline_;
}

std::optional<std::uint64_t> Desktop::next_deadline_locked() const
{
    std::optional<std::uint64_t> next;
    auto consider = [&](std::uint64_t d) {
        if (d != kNoDeadline && (!next || d < *next)) {
            next = d;
        }
    };
    if (waiting_) {
        consider(wait_deadline_);
    }
    for (const auto& [thread, s] : sleepers_) {
        consider(s.deadline);
    }
    return next;
}

bool Desktop::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return idle_locked(); });
}

// The real-time limit covers all steps together, not each one. With the clock at 0, a wait until
// 30 and a sleeper until 50, advance(100) stops at 30, 50 and 100, and also at any deadline up to
// 100 that the program sets on the way.
bool Desktop::advance(std::uint64_t ms, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    const std::uint64_t target = now_ + ms;
    if (window_thread_known_ && std::this_thread::get_id() == window_thread_) {
        // A test that is its own window thread: nothing else runs, just move the clock.
        now_ = target;
        cv_.notify_all();
        return true;
    }
    for (;;) {
        if (!cv_.wait_until(lock, give_up, [&] { return idle_locked(); })) {
            return false;
        }
        // Asked afresh in each round, because the thread that just ran may have set a new
        // deadline. At idle the deadlines found lie ahead of now_, so each round moves the clock
        // forward.
        auto next = next_deadline_locked();
        if (!next || *next > target) {
            break;
        }
        now_ = *next;
        cv_.notify_all();
    }
    now_ = target;
    cv_.notify_all();
    return cv_.wait_until(lock, give_up, [&] { return idle_locked(); });
}

// destroy_frame only marks a record, so this goes on returning the first frame ever created, even
// after its end; `destroyed` and `lost` tell its state.
std::optional<FrameRecord> Desktop::frame() const
{
    std::lock_guard lock(mu_);
    if (frames_.empty()) {
        return std::nullopt;
    }
    return frames_.front();
}

pmcore::Raster Desktop::screen() const
{
    std::lock_guard lock(mu_);
    return frames_.empty() ? pmcore::Raster{} : frames_.front().screen;
}

void Desktop::push_input(pmcore::Input input)
{
    std::lock_guard lock(mu_);
    input_.push_back(std::move(input));
    cv_.notify_all();
}

void Desktop::double_click()
{
    // frame() takes mu_ and lets it go before push_input takes it again. Without a frame the input
    // goes to window 0.
    push_input({pmcore::Input::Kind::DoubleClick, frame() ? frame()->frame : 0, 0, {}});
}

void Desktop::close_from_window_list()
{
    push_input({pmcore::Input::Kind::CloseRequest, frame() ? frame()->frame : 0, 0, {}});
}

void Desktop::destroy_by_another_client()
{
    // The handle is carried out of the block so that the lock is released before push_input takes
    // it; mu_ is not recursive, and locking it twice would hang.
    HWND lost = 0;
    {
        std::lock_guard lock(mu_);
        if (!frames_.empty()) {
            frames_.front().lost = true;
            lost = frames_.front().frame;
        }
    }
    push_input({pmcore::Input::Kind::CloseRequest, lost, 0, {}});
}

void Desktop::uncover()
{
    push_input({pmcore::Input::Kind::Expose, frame() ? frame()->frame : 0, 0, {}});
}

std::vector<BoxRecord> Desktop::boxes() const
{
    std::lock_guard lock(mu_);
    return boxes_;
}

std::optional<BoxRecord> Desktop::top_box() const
{
    std::lock_guard lock(mu_);
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
        if (it->open) {
            return *it;
        }
    }
    return std::nullopt;
}

// Indexes the list of all boxes shown so far: with seen = 2 it returns the third one, even if that
// has been closed meanwhile. Boxes that failed to show are not in the list.
std::optional<BoxRecord> Desktop::wait_box(std::size_t seen, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return boxes_.size() > seen; })) {
        return std::nullopt;
    }
    return boxes_[seen];
}

void Desktop::press_ok()
{
    std::lock_guard lock(mu_);
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
        if (it->open) {
            // Closed at once, not when the program reads the input, so that a second press_ok
            // reaches the box beneath.
            it->open = false;
            input_.push_back({pmcore::Input::Kind::BoxDismissed, 0, it->id, {}});
            cv_.notify_all();
            return;
        }
    }
}

int Desktop::box_calls() const
{
    std::lock_guard lock(mu_);
    return box_calls_;
}

std::optional<pmcore::DialogView> Desktop::dialog() const
{
    std::lock_guard lock(mu_);
    return dialog_;
}

std::optional<pmcore::DialogView> Desktop::wait_dialog(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return dialog_.has_value(); })) {
        return std::nullopt;
    }
    return dialog_;
}

std::string Desktop::field(ULONG id) const
{
    std::lock_guard lock(mu_);
    auto it = fields_.find(id);
    return it == fields_.end() ? std::string() : it->second;
}

void Desktop::type(ULONG id, const std::string& text)
{
    std::lock_guard lock(mu_);
    if (!dialog_) {
        return;
    }
    ULONG limit = 0;
    for (const auto& c : dialog_->controls) {
        if (c.id == id) {
            limit = c.text_limit;
        }
    }
    for (const std::string& key : pmcore::characters(text)) {
        std::string& f = fields_[id];
        if (!pmcore::field_takes(f + key, limit)) {
            continue; // the field is full: the keystroke changes nothing
        }
        f += key;
        // Each input carries the whole text after its keystroke, not the key alone: "ab" typed
        // into an empty field queues "a", then "ab".
        input_.push_back({pmcore::Input::Kind::DialogText, dialog_->dialog, id, f});
    }
    cv_.notify_all();
}

void Desktop::backspace(ULONG id, int times)
{
    std::lock_guard lock(mu_);
    if (!dialog_) {
        return;
    }
    std::string& f = fields_[id];
    for (int i = 0; i < times && !f.empty(); ++i) {
        // A limit one byte short of the text leaves out its last character, so that the character
        // goes as a whole even when it is several bytes long.
        f.erase(pmcore::whole_characters_within(f, f.size() - 1));
        input_.push_back({pmcore::Input::Kind::DialogText, dialog_->dialog, id, f});
    }
    cv_.notify_all();
}

void Desktop::clear(ULONG id)
{
    std::lock_guard lock(mu_);
    if (!dialog_ || fields_[id].empty()) {
        return;
    }
    fields_[id].clear();
    input_.push_back({pmcore::Input::Kind::DialogText, dialog_->dialog, id, {}});
    cv_.notify_all();
}

void Desktop::press(ULONG id)
{
    std::lock_guard lock(mu_);
    if (dialog_) {
        input_.push_back({pmcore::Input::Kind::DialogCommand, dialog_->dialog, id, {}});
        cv_.notify_all();
    }
}

void Desktop::close_dialog()
{
    std::lock_guard lock(mu_);
    if (dialog_) {
        // This only asks: dialog_ stays set, and the user can go on typing, until the program
        // calls close_dialog with the handle.
        input_.push_back({pmcore::Input::Kind::DialogClose, dialog_->dialog, 0, {}});
        cv_.notify_all();
    }
}

std::vector<Beep> Desktop::beeps() const
{
    std::lock_guard lock(mu_);
    return beeps_;
}

// --- Driver ---

bool Desktop::open()
{
    // A window thread that ends without WinTerminate (a start-up failure returns at once)
    // must still count as ended, or every wait for idle would run into its limit.
    struct ExitWatch {
        Desktop* desktop = nullptr;
        ~ExitWatch()
        {
            std::lock_guard lock(live_mu);
            // live_mu is held across the test and the call, so the destructor cannot finish in
            // between. A thread that outlives its desktop finds another pointer or null here and
            // leaves it alone. The lock order is live_mu, then mu_.
            if (desktop != nullptr && desktop == live) {
                desktop->close();
            }
        }
    };
    // One per thread, destroyed when the thread ends. Opening another desktop on the same thread
    // just points it there.
    static thread_local ExitWatch watch;
    // Set before the test for failure, so that a thread whose open fails is also marked as ended
    // when it exits.
    watch.desktop = this;

    std::lock_guard lock(mu_);
    if (open_fails_) {
        return false;
    }
    window_thread_known_ = true;
    window_thread_ = std::this_thread::get_id();
    window_thread_ended_ = false;
    cv_.notify_all();
    return true;
}

void Desktop::close()
{
    std::lock_guard lock(mu_);
    window_thread_ended_ = true;
    cv_.notify_all();
}

int Desktop::screen_width()
{
    std::lock_guard lock(mu_);
    return screen_w_;
}

int Desktop::screen_height()
{
    std::lock_guard lock(mu_);
    return screen_h_;
}

std::uint32_t Desktop::system_window_colour()
{
    std::lock_guard lock(mu_);
    return window_colour_;
}

std::uint64_t Desktop::now_ms()
{
    return now();
}

std::uint64_t Desktop::slept_ms()
{
    std::lock_guard lock(mu_);
    return slept_;
}

void Desktop::suspend(std::uint64_t ms)
{
    std::lock_guard lock(mu_);
    slept_ += ms;
}

void Desktop::wait(std::uint64_t deadline_ms)
{
    std::unique_lock lock(mu_);
    waiting_ = true;
    wait_deadline_ = deadline_ms;
    // Tells wait_idle and advance that the thread is blocked now; they wait on the same condition
    // variable.
    cv_.notify_all();
    cv_.wait(lock, [&] { return wake_pending_ || !input_.empty() || now_ >= wait_deadline_; });
    // A wake that came before the wait is kept and makes it return at once. It is used up here
    // whatever ended the wait, while input stays queued for next_input.
    wake_pending_ = false;
    waiting_ = false;
}

void Desktop::wake()
{
    std::lock_guard lock(mu_);
    wake_pending_ = true;
    cv_.notify_all();
}

bool Desktop::next_input(pmcore::Input& out)
{
    std::lock_guard lock(mu_);
    if (input_.empty()) {
        return false;
    }
    out = std::move(input_.front());
    input_.pop_front();
    return true;
}

// Only the virtual clock ends the sleep, so some thread must call advance. A sleep of 0 finds its
// deadline already reached and returns without blocking.
void Desktop::sleep(ULONG ms)
{
    std::unique_lock lock(mu_);
    const auto me = std::this_thread::get_id();
    const std::uint64_t deadline = now_ + ms;
    sleepers_[me] = Sleeper{deadline};
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= deadline; });
    sleepers_.erase(me);
    // The entry is gone, so an idle test that this sleeper held back must be made again.
    cv_.notify_all();
}

bool Desktop::create_frame(HWND frame, const std::string& title, bool tasklist)
{
    std::lock_guard lock(mu_);
    FrameRecord f;
    f.frame = frame;
    f.title = title;
    f.tasklist = tasklist;
    frames_.push_back(f);
    return true;
}

bool Desktop::place_frame(HWND frame, int x, int y, int cx, int cy, bool show)
{
    std::lock_guard lock(mu_);
    for (auto& f : frames_) {
        if (f.frame == frame) {
            f.placed = true;
            f.x = x;
            f.y = y;
            f.cx = cx;
            f.cy = cy;
            f.shown = show;
            return true;
        }
    }
    return false;
}

void Desktop::present(HWND frame, const pmcore::Raster& raster)
{
    std::lock_guard lock(mu_);
    for (auto& f : frames_) {
        // A lost frame keeps the raster it had and its count of presents stands still, though the
        // program may go on painting.
        if (f.frame == frame && !f.lost) {
            f.screen = raster;
            ++f.presents;
        }
    }
    cv_.notify_all();
}

void Desktop::destroy_frame(HWND frame)
{
    std::lock_guard lock(mu_);
    for (auto& f : frames_) {
        if (f.frame == frame) {
            f.destroyed = true;
        }
    }
}

bool Desktop::show_box(const pmcore::BoxView& box)
{
    std::lock_guard lock(mu_);
    // Counted before the armed failure is looked at, so box_calls() includes the calls that showed
    // nothing.
    ++box_calls_;
    if (boxes_to_fail_ > 0) {
        --boxes_to_fail_;
        return false;
    }
    boxes_.push_back({box.id, box.owner, box.title, box.text, box.style, true});
    cv_.notify_all();
    return true;
}

// Closed by the program itself, so no BoxDismissed is queued, unlike in press_ok.
void Desktop::close_box(ULONG id)
{
    std::lock_guard lock(mu_);
    for (auto& b : boxes_) {
        if (b.id == id) {
            b.open = false;
        }
    }
}

bool Desktop::show_dialog(const pmcore::DialogView& dialog)
{
    std::lock_guard lock(mu_);
    dialog_ = dialog;
    // There is one dialog at a time, and a new one replaces both the old view and its texts.
    // Closing leaves fields_ as it is, so field() still gives the last texts afterwards.
    fields_.clear();
    for (const auto& c : dialog.controls) {
        fields_[c.id] = c.text;
    }
    cv_.notify_all();
    return true;
}

void Desktop::close_dialog(HWND dialog)
{
    std::lock_guard lock(mu_);
    // Closing an older dialog must not take away a newer one that has replaced it.
    if (dialog_ && dialog_->dialog == dialog) {
        dialog_.reset();
    }
}

void Desktop::beep(ULONG frequency, ULONG duration_ms)
{
    std::lock_guard lock(mu_);
    beeps_.push_back({frequency, duration_ms});
}

Fault Desktop::fault(Call call, ULONG arg)
{
    std::lock_guard lock(mu_);
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
        // An armed arg of 0 matches any argument. The first match in arming order wins, so a
        // general fault armed earlier goes before a specific one.
        if (it->call == call && (it->arg == 0 || it->arg == arg)) {
            // Copied before the entry may be erased. Armed with times = 2, the first match leaves
            // 1 and the second brings it to 0 and removes the entry.
            Fault f = it->fault;
            if (--it->times <= 0) {
                armed_.erase(it);
            }
            return f;
        }
    }
    return {};
}

} // namespace headless
