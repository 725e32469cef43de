#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <cstdlib>

#include "x_tools.h"

namespace desktop_test {

namespace {

// Reads the display number Xvfb writes to the -displayfd pipe once it accepts connections.
std::string read_display_number(int fd, std::chrono::milliseconds limit)
{
    std::string number;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

bool window_manager_running(Display* d)
{
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) {
        XFree(data);
    }
    return found;
}

bool listed_by_window_manager(Display* d, Window w)
{
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const Window* ids = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            found = found || ids[i] == w;
        }
    }
    if (data) {
        XFree(data);
    }
    return found;
}

// openbox announces itself before it has finished starting, and a window mapped meanwhile may
// never be taken on. Probe with windows of our own until one is.
bool window_manager_ready(Display* d)
{
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        // Short probes: a window openbox took on is listed within milliseconds, and one it missed
        // never is, so waiting long on one only delays the next.
        const bool managed = eventually([&] { return listed_by_window_manager(d, probe); }, 250ms);
        XDestroyWindow(d, probe);
        XSync(d, False);
        if (managed) {
            return eventually([&] { return !listed_by_window_manager(d, probe); }, 10s);
        }
    }
    return false;
}

} // namespace

std::string XSession::missing_programs()
{
    std::string missing;
    for (const char* p : {"Xvfb", "openbox", "xdotool", "wmctrl", "xprop"}) {
        if (!have_program(p)) {
            missing += std::string(missing.empty() ? "" : ", ") + p;
        }
    }
    return missing;
}

bool XSession::start(std::string& error)
{
    int ready[2];
    if (pipe(ready) != 0) {
        error = "no pipe";
        return false;
    }
    // The write end must survive exec for -displayfd; the read end must not.
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Only the abstract socket: a display number that another machine's server sharing this
    // /tmp or network uses cannot be taken over from either side; Xvfb moves on to a free one.
    server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]),
                                                               "-screen", "0", geometry, "-nolisten", "tcp",
                                                               "-nolisten", "unix"});
    close(ready[1]);
    const std::string number = read_display_number(ready[0], 20s);
    close(ready[0]);
    if (number.empty()) {
        error = "Xvfb did not start: " + server_->error_output();
        return false;
    }
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) {
        error = "cannot connect to " + name_;
        return false;
    }
    if (window_manager_running(display_) || DisplayWidth(display_, DefaultScreen(display_)) != width) {
        error = name_ + " is not the server just started";
        return false;
    }
    use_session_display(display_);
    window_manager_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
    if (!eventually([&] { return window_manager_running(display_); }, 20s) ||
        !window_manager_ready(display_)) {
        error = "openbox did not start: " + window_manager_->error_output();
        return false;
    }
    return true;
}

void XSession::stop()
{
    if (display_) {
        use_session_display(nullptr);
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    window_manager_.reset();
    server_.reset();
}

} // namespace desktop_test
