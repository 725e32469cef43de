/*
 * Starts a program with its stdout and stderr on two pipes and follows both while it runs. One
 * thread per pipe cuts the bytes into lines and stores them under mu_, and each stored line wakes
 * the waiters on cv_. The process id and exit status are used without that lock, as the reader
 * threads touch neither. Once the exit status is known the readers are joined, so the output
 * fetched after that is complete.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace desktop_test {

namespace {

// The pointers lead into the strings of v, which must outlive the result unchanged; execvp finds
// the end of the arguments by the null.
std::vector<char*> c_strings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (std::string& s : v) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Forks and execs; in the child, stdout and stderr go to the given descriptors (-1: /dev/null).
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out_fd, int err_fd)
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execvp while the pipe ends
    // themselves close.
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    for (const std::string& e : env) {
        const auto eq = e.find('=');
        const std::string name = e.substr(0, eq);
        // "DISPLAY=" has its '=' at 7 and length 8, so DISPLAY is removed; "DISPLAY=:4711" sets
        // ":4711".
        if (eq == e.size() - 1) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    setpgid(0, 0); // so that a kill reaches helpers the program may start
    std::vector<char*> args = c_strings(argv);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    // _exit, unlike exit, runs no exit handlers and flushes no stdio buffers inherited from the
    // test process.
    _exit(127);
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = spawn(argv, env, out[1], err[1]);
    // A write end left open here would keep the readers from ever seeing the end of the output.
    close(out[1]);
    close(err[1]);
    out_reader_ = std::thread([this, fd = out[0]] { read_lines(fd, out_); });
    err_reader_ = std::thread([this, fd = err[0]] { read_lines(fd, err_); });
}

Child::~Child()
{
    if (running()) {
        // The negative id reaches the whole group; the second kill covers a child that has not yet
        // run setpgid.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        wait_exit(5s);
    }
    join_output();
}

void Child::join_output()
{
    if (out_reader_.joinable()) {
        out_reader_.join();
    }
    if (err_reader_.joinable()) {
        err_reader_.join();
    }
}

void Child::read_lines(int fd, std::vector<std::string>& into)
{
    std::string partial;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // One read may bring several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" for
        // the next read.
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard lock(mu_);
            into.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
            cv_.notify_all();
        }
    }
    std::lock_guard lock(mu_);
    if (!partial.empty()) {
        into.push_back(partial);
    }
    cv_.notify_all();
    close(fd);
}

std::vector<std::string> Child::lines() const
{
    std::lock_guard lock(mu_);
    return out_;
}

std::string Child::error_output() const
{
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& l : err_) {
        all += l + "\n";
    }
    return all;
}

std::optional<std::size_t> Child::wait_line(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds limit, std::size_t from)
{
    std::unique_lock lock(mu_);
    std::optional<std::size_t> found;
    // Lines already there are checked before any waiting. match runs with mu_ held, so it must not
    // call lines() or count().
    cv_.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < out_.size(); ++i) {
            if (match(out_[i])) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::size_t> Child::wait_line(const std::string& exact, std::chrono::milliseconds limit,
                                            std::size_t from)
{
    return wait_line([&](const std::string& l) { return l == exact; }, limit, from);
}

std::size_t Child::count(const std::function<bool(const std::string&)>& match) const
{
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const std::string& l : out_) {
        n += match(l) ? 1 : 0;
    }
    return n;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit)
{
    // waitpid hands out an exit status just once, so it is kept for later calls.
    if (status_) {
        return status_;
    }
    if (pid_ <= 0) {
        return std::nullopt;
    }
    eventually(
        [&] {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = decode(raw);
            }
            return status_.has_value();
        },
        limit);
    if (status_) {
        join_output(); // all it wrote is read once it has ended
    }
    return status_;
}

bool Child::running()
{
    return pid_ > 0 && !wait_exit(0ms);
}

Result run(const std::vector<std::string>& argv)
{
    // timeout ends the command after 20 s, with status 124, before the 30 s wait below runs out.
    std::vector<std::string> bounded{"timeout", "20"};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    Child child(bounded);
    Result r;
    r.status = child.wait_exit(30s).value_or(-1);
    child.join_output();
    for (const std::string& l : child.lines()) {
        r.out += l + "\n";
    }
    r.err = child.error_output();
    return r;
}

bool have_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace desktop_test
