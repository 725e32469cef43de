#include "probe/local_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/account_record.h"
#include "nolp.h"
#include "pm/win.h"

namespace {

using Clock = std::chrono::steady_clock;

// The events that tell of mail that came, went, or was marked (a Maildir renames a message to
// set a flag; a mail program rewrites or replaces an mbox).
constexpr std::uint32_t kMaildirEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr std::uint32_t kMboxEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;

struct Watch {
    HWND hwnd = 0;
    int inotify = -1;
    int wake = -1;
    int watches = 0;
    std::string only; // mbox: the file's name in its folder; empty: every name
    std::chrono::milliseconds fold{1000};
    std::thread thread;
};

std::mutex watch_lock;
std::unique_ptr<Watch> current;
std::atomic<bool> request_queued{false};
std::atomic<int> fold_ms{1000};
std::atomic<int> asked{0};

void ask_for_check(const Watch& w)
{
    ++asked;
    if (!request_queued.exchange(true) && !WinPostMsg(w.hwnd, WM_USER_CHECK_NOW, nullptr, nullptr)) {
        request_queued = false;
    }
}

// Reads what inotify holds; whether any of it concerns the mailbox.
bool mailbox_changed(const Watch& w)
{
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(w.inotify, events, sizeof events);
        if (n <= 0) {
            return changed;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            // An overflow lost events: something changed.
            if ((e->mask & IN_Q_OVERFLOW) != 0 || w.only.empty() || (e->len > 0 && w.only == e->name)) {
                changed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

void watch_loop(Watch* w)
{
    Clock::time_point last{};
    bool more = false; // a change during the fold: one more request at its end
    for (;;) {
        int wait_ms = -1;
        if (more) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(last + w->fold - Clock::now());
            wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd fds[2] = {{w->wake, POLLIN, 0}, {w->inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || fds[0].revents != 0) {
            return;
        }
        const bool changed = fds[1].revents != 0 && mailbox_changed(*w);
        if (!changed && !more) {
            continue;
        }
        if (Clock::now() - last >= w->fold) {
            ask_for_check(*w);
            last = Clock::now();
            more = false;
        } else {
            more = true;
        }
    }
}

int add(Watch& w, const std::string& folder, std::uint32_t events)
{
    if (::inotify_add_watch(w.inotify, folder.c_str(), events | IN_ONLYDIR) < 0) {
        return 0;
    }
    ++w.watches;
    return 1;
}

} // namespace

void start_local_watch(HWND hwnd)
{
    stop_local_watch();
    const AccountRecord account = account_record;
    if (!account.present || !local_protocol(account.protocol)) {
        return;
    }
    auto w = std::make_unique<Watch>();
    w->hwnd = hwnd;
    w->fold = std::chrono::milliseconds(fold_ms.load());
    w->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->inotify < 0 || w->wake < 0) {
        if (w->inotify >= 0) {
            ::close(w->inotify);
        }
        if (w->wake >= 0) {
            ::close(w->wake);
        }
        return;
    }
    if (account.protocol == Protocol::maildir) {
        const std::string maildir =
            account.mailbox == kDefaultMailbox ? account.path : account.path + "/" + account.mailbox;
        add(*w, maildir + "/new", kMaildirEvents);
        add(*w, maildir + "/cur", kMaildirEvents);
    } else {
        const std::size_t slash = account.path.rfind('/');
        w->only = account.path.substr(slash + 1);
        add(*w, slash == 0 ? "/" : account.path.substr(0, slash), kMboxEvents);
    }
    if (w->watches == 0) {
        ::close(w->inotify);
        ::close(w->wake);
        return;
    }
    request_queued = false;
    w->thread = std::thread(watch_loop, w.get());
    std::lock_guard lock(watch_lock);
    current = std::move(w);
}

void stop_local_watch()
{
    std::unique_ptr<Watch> w;
    {
        std::lock_guard lock(watch_lock);
        w = std::move(current);
    }
    if (!w) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(w->wake, &one, sizeof one);
    w->thread.join();
    ::close(w->inotify);
    ::close(w->wake);
}

void local_request_taken()
{
    request_queued = false;
}

void set_local_fold_ms(int ms)
{
    fold_ms = ms;
}

int local_watch_asked()
{
    return asked.load();
}

int local_watches()
{
    std::lock_guard lock(watch_lock);
    return current ? current->watches : 0;
}
