/*
 * Builds a throwaway desktop for tests out of real programs: a private D-Bus session bus, a
 * virtual X display and dunst as the notification service. Starting the desktop brings up the bus,
 * reads its address from a pipe and puts it into this process's environment; starting the service
 * adds the display if there is none yet, then dunst. The service can be stopped and started again
 * while bus and display stay, and the final stop ends all three and puts the environment back. The
 * bus has to come first, because dunst and dunstctl are given its address.
 */
#include "notice_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "eventually.h"
#include "probe/desktop_notice.h"

extern char** environ;

namespace notice_test {

namespace {

// Tries the folders of PATH in order. With "/usr/bin:/bin" the first colon is at 8, so /usr/bin is
// tried, then start moves to 9 and the rest, /bin, is the last one.
bool in_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', start);
        const std::string folder = folders.substr(start, colon == std::string::npos ? colon : colon - start);
        if (::access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            return false;
        }
        start = colon + 1;
    }
}

} // namespace

// Gives the absent programs as one list, such as "Xvfb, dunst"; an empty string means that all
// were found.
std::string missing_programs()
{
    std::string missing;
    for (const char* p : {"dbus-daemon", "Xvfb", "dunst", "dunstctl"}) {
        if (!in_path(p)) {
            missing += std::string(missing.empty() ? "" : ", ") + p;
        }
    }
    return missing;
}

bool Spawned::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
                    std::string* why)
{
    // The caller's entries go before the inherited ones, so a lookup from the front finds them
    // first when a name occurs twice.
    std::vector<std::string> environment = env;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // These pointers lead into the strings of `environment`, which must be complete by now:
    // growing it later could move them.
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (out >= 0) {
        // The child finds the pipe at descriptor 3, the number the callers name in
        // --print-address=3 and -displayfd 3.
        posix_spawn_file_actions_adddup2(&actions, out, 3);
    }
    const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Marks that there is no child, so that a later stop has nothing to signal or wait for.
        pid_ = -1;
        *why = "cannot start " + argv[0];
        return false;
    }
    return true;
}

void Spawned::stop()
{
    // Makes a second stop harmless. It also keeps 0 and -1 away from kill, where they mean the
    // caller's process group and every process it may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the child has ended and reaps it; a wait broken off by a signal is taken up
    // again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Reads one byte at a time up to the line break, which is dropped. A timeout, an error or the end
// of the pipe returns what has come so far, possibly nothing. The ten seconds apply to each byte,
// not to the whole line.
std::string first_line(int fd)
{
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            return line;
        }
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

bool NoticeDesktop::start(bool service, std::string* why)
{
    const std::string config = folder_.file("bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                             "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          << folder_.file("bus")
                          << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                             "</busconfig>\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        *why = "no pipe";
        return false;
    }
    const bool started = bus_.start(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"}, {}, pipe_fds[1], why);
    ::close(pipe_fds[1]);
    // This process's write end is closed by now, so a daemon that exits early gives an end of file
    // instead of the full wait.
    address_ = started ? first_line(pipe_fds[0]) : "";
    ::close(pipe_fds[0]);
    if (address_.empty()) {
        *why = started ? "dbus-daemon printed no address" : *why;
        return false;
    }
    // Keeps a copy, since setenv may invalidate the pointer from getenv. Whether it was set at all
    // is kept apart, so that stop can unset it again.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"); old != nullptr) {
        had_address_ = true;
        saved_address_ = old;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // Set only after the environment was changed: stop after a failed start leaves the variable
    // alone.
    pointed_ = true;
    return !service || start_service(why);
}

bool NoticeDesktop::start_service(std::string* why)
{
    // The display is started once and kept, so a restart of the service brings up only dunst.
    if (display_.empty()) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            *why = "no pipe";
            return false;
        }
        const bool started =
            x_.start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, {},
                     pipe_fds[1], why);
        ::close(pipe_fds[1]);
        const std::string number = started ? first_line(pipe_fds[0]) : "";
        ::close(pipe_fds[0]);
        if (number.empty()) {
            *why = started ? "Xvfb named no display" : *why;
            return false;
        }
        // Xvfb picks a free display and writes its number alone: 99 becomes ":99".
        display_ = ":" + number;
    }
    // Notifications stay until they are closed, so that each can be counted while it shows; the
    // body is read as markup, as many desktops' services read it.
    const std::string config = folder_.file("dunstrc");
    std::ofstream(config) << "[global]\n    history_length = 50\n    markup = full\n"
                             "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                             "[urgency_critical]\n    timeout = 0\n";
    if (!dunst_.start({"dunst", "-config", config},
                      {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + address_}, -1, why)) {
        return false;
    }
    std::string name;
    std::string reason;
    // A successful spawn says only that the process began. Waiting until the service answers on
    // the bus lets callers send to it at once; `reason` keeps the latest failure for the message.
    if (!eventually([&] { return notification_service(&name, &reason); })) {
        *why = "dunst did not take the notification service's name: " + reason;
        return false;
    }
    return true;
}

void NoticeDesktop::stop_service()
{
    dunst_.stop();
}

void NoticeDesktop::stop()
{
    dunst_.stop();
    x_.stop();
    bus_.stop();
    // The environment is put back only if start changed it, and only once.
    if (pointed_) {
        if (had_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        pointed_ = false;
    }
}

// Runs dunstctl against the private bus and returns its output and errors as one text, or nothing
// if popen fails. `words` goes to the shell unquoted, so "count displayed" arrives as two
// arguments.
std::string NoticeDesktop::dunstctl(const std::string& words) const
{
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' dunstctl " + words + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return {};
    }
    std::string out;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) {
        out.append(chunk.data(), n);
    }
    ::pclose(p);
    // Trims the end so that callers can compare "1\n" with "1".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

} // namespace notice_test
