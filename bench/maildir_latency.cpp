// The time from a message delivered into a Maildir (written to tmp/, then renamed into new/, as
// a delivery agent does) to the pixels of yotra's window changing, beside the time the same
// rename takes to reach a plain inotify reader of new/ (the floor: what any watcher of the folder
// sees at the earliest), both in the same run. The window is the real program's on an X display,
// found by its class (yotra / Yotra) and read with XGetImage until its pixels differ from those
// before the rename; the program is not asked for anything, nor does it print anything for this.
//
//   bench_maildir_latency MAILDIR DELIVERIES [GAP_MS]     (default gap 1500 ms)
//
// The gap between deliveries is longer than the watcher's fold (one check a second), so that
// each delivery is its own change. Before the first, the window must have shown the same pixels
// for 2 s (the start-up's "Test" is over and the first count is shown).
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void give_up(const std::string& what)
{
    std::fprintf(stderr, "bench_maildir_latency: %s\n", what.c_str());
    std::exit(1);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The viewable top-level window of class yotra / Yotra, or 0.
Window find_window(Display* display, Window under)
{
    XClassHint hint{};
    if (XGetClassHint(display, under, &hint) != 0) {
        const bool ours =
            std::strcmp(hint.res_name, "yotra") == 0 && std::strcmp(hint.res_class, "Yotra") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a{};
        if (ours && XGetWindowAttributes(display, under, &a) != 0 && a.map_state == IsViewable) {
            return under;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n && found == 0; ++i) {
            found = find_window(display, children[i]);
        }
        XFree(children);
    }
    return found;
}

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<char> data;
    bool operator==(const Pixels&) const = default;
};

Pixels grab(Display* display, Window window)
{
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) {
        give_up("the window went away");
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        give_up("XGetImage failed");
    }
    Pixels p{a.width, a.height,
             std::vector<char>(image->data, image->data + image->bytes_per_line * a.height)};
    XDestroyImage(image);
    return p;
}

// The names renamed into new/, with the moment each was seen, read on a thread of its own that
// waits in read() as any inotify watcher does.
struct Floor {
    int fd = -1;
    std::mutex lock;
    std::vector<std::pair<std::string, Clock::time_point>> seen;

    void run()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n <= 0) {
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0) {
                    std::lock_guard<std::mutex> hold(lock);
                    seen.emplace_back(e->name, now);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    bool saw(const std::string& name, Clock::time_point* when)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [n, t] : seen) {
            if (n == name) {
                *when = t;
                return true;
            }
        }
        return false;
    }
};

void report(const char* label, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%s min_ms=%.2f median_ms=%.2f max_ms=%.2f n=%zu\n", label, times.front(),
                times[times.size() / 2], times.back(), times.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        give_up("usage: bench_maildir_latency MAILDIR DELIVERIES [GAP_MS]");
    }
    const std::string maildir = argv[1];
    const int deliveries = std::atoi(argv[2]);
    const auto gap = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 1500);
    if (deliveries < 1) {
        give_up("DELIVERIES must be at least 1");
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        give_up("no X display");
    }
    Window window = 0;
    for (const auto limit = Clock::now() + 30s; window == 0; std::this_thread::sleep_for(50ms)) {
        if (Clock::now() > limit) {
            give_up("no viewable window of class yotra / Yotra within 30 s");
        }
        window = find_window(display, DefaultRootWindow(display));
    }
    // Settled: the same pixels for 2 s.
    Pixels shown = grab(display, window);
    for (auto since = Clock::now(), limit = since + 30s; Clock::now() - since < 2s;
         std::this_thread::sleep_for(20ms)) {
        if (Clock::now() > limit) {
            give_up("the window did not settle within 30 s");
        }
        Pixels now = grab(display, window);
        if (!(now == shown)) {
            shown = std::move(now);
            since = Clock::now();
        }
    }

    Floor floor;
    floor.fd = inotify_init1(IN_CLOEXEC);
    if (floor.fd < 0 || inotify_add_watch(floor.fd, (maildir + "/new").c_str(), IN_MOVED_TO) < 0) {
        give_up("cannot watch " + maildir + "/new");
    }
    std::thread reader([&] { floor.run(); });

    std::vector<double> window_ms;
    std::vector<double> floor_ms;
    std::vector<Pixels> counts_shown{shown};
    int repainted = 0;
    for (int i = 0; i < deliveries; ++i) {
        std::this_thread::sleep_for(gap);
        const Pixels before = grab(display, window);
        const std::string name = std::to_string(1900000000 + i) + ".M" + std::to_string(i) + "P" +
                                 std::to_string(::getpid()) + ".bench";
        const std::string text = "From: sender@example.org\nTo: alice@example.org\nSubject: message " +
                                 std::to_string(i) + "\n\nHello.\n";
        const std::string tmp = maildir + "/tmp/" + name;
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0) {
            give_up("cannot write " + tmp);
        }
        const Clock::time_point delivered = Clock::now();
        if (::rename(tmp.c_str(), (maildir + "/new/" + name).c_str()) != 0) {
            give_up("cannot rename into new/");
        }
        // Taken after each grab: the change is counted at most one grab (well under a millisecond)
        // late.
        Clock::time_point changed;
        for (const auto limit = delivered + 10s;; std::this_thread::sleep_for(500us)) {
            const bool differs = !(grab(display, window) == before);
            changed = Clock::now();
            if (differs) {
                break;
            }
            if (changed > limit) {
                give_up("the window did not change within 10 s of delivery " + std::to_string(i + 1));
            }
        }
        // What changed must be the new count, painted whole: the pixels stay as first seen, and
        // no earlier delivery's window looked the same.
        const Pixels first = grab(display, window);
        std::this_thread::sleep_for(300ms);
        const Pixels settled = grab(display, window);
        if (!(settled == first)) {
            ++repainted;
            std::fprintf(stderr, "delivery %d: the window changed again after the first change\n", i + 1);
        }
        if (std::find(counts_shown.begin(), counts_shown.end(), settled) != counts_shown.end()) {
            give_up("delivery " + std::to_string(i + 1) + " shows what an earlier count showed");
        }
        counts_shown.push_back(settled);
        Clock::time_point seen;
        for (const auto limit = Clock::now() + 5s; !floor.saw(name, &seen);
             std::this_thread::sleep_for(1ms)) {
            if (Clock::now() > limit) {
                give_up("inotify did not report delivery " + std::to_string(i + 1));
            }
        }
        window_ms.push_back(ms(changed - delivered));
        floor_ms.push_back(ms(seen - delivered));
        std::fprintf(stderr, "delivery %d: inotify %.2f ms, window %.2f ms\n", i + 1, floor_ms.back(),
                     window_ms.back());
    }
    reader.detach(); // waits in read() until the program ends
    report("inotify_floor", floor_ms);
    report("yotra_window", window_ms);
    std::printf("changed_again_after_the_first_change=%d of %d\n", repainted, deliveries);
    XCloseDisplay(display);
    return 0;
}
