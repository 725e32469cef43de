/*
 * Starts programs in child processes and collects their output and exit status. run and
 * run_on_terminal fork, and the child ends in exec_in, which never returns; the parent polls for
 * output until it ends or the deadline passes, and reap turns the child's end into a status.
 * Background spreads the same steps over several calls: wait_for_line reads into a buffer that
 * stop later completes.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "eventually.h"

namespace tools_test {

namespace {

// One deadline for reading and reaping together, not a limit for each.
constexpr auto kLongestRun = 20s;

using Clock = std::chrono::steady_clock;

// For the child after fork only. It leaves with _exit, so that the test's own exit handlers and
// unwritten buffers are not run or flushed a second time. A folder that cannot be entered gives
// 126, a program that cannot be started 127.
[[noreturn]] void exec_in(const std::vector<std::string>& argv, const std::string& folder)
{
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        _exit(126);
    }
    umask(0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path, and a relative one counts from the
    // new folder.
    execv(args[0], args.data());
    _exit(127);
}

int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll would take that as waiting without limit: 2.7 ms left gives 2,
    // a deadline already past gives 0.
    return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for the child; one that is still there at the deadline is killed and counts as failed.
int reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    pid_t done = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // waitpid gives 0 while the child runs; its pid or an error (-1) both end the waiting.
    if (!eventually([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; }, left)) {
        kill(pid, SIGKILL);
        // Collects the killed child, which would otherwise stay as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    // An exit with 3 gives 3; death by a signal gives -1.
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Finished run(const std::vector<std::string>& argv, const std::string& folder, const std::string& input)
{
    int in[2], out[2], err[2];
    // The copies dup2 makes lose the close-on-exec flag, so the program keeps just those three. If
    // it inherited in[1], it would never see the end of its own input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_in(argv, folder);
    }
    // The parent's copies of the child's ends must go, or the reads below would never meet the end
    // of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Finished result;
    // The inputs are a line or two: they fit the pipe, so writing first cannot block.
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);

    const auto deadline = Clock::now() + kLongestRun;
    // Both streams are watched at once: read one after the other, a full pipe on the second could
    // block the program.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, milliseconds_until(deadline)) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the finished stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    // After a timeout no time is left, so a child still running is killed; the output read so far
    // is kept.
    result.status = reap(pid, deadline);
    return result;
}

Finished run_on_terminal(const std::vector<std::string>& argv, const std::string& folder,
                         const std::string& prompt, const std::string& typed)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return {};
    }
    // ptsname returns a static buffer, hence the copy.
    const std::string slave_name = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only a session leader without a terminal gains one by opening it.
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR); // becomes the controlling terminal
        if (slave < 0) {
            _exit(126);
        }
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        exec_in(argv, folder);
    }

    Finished result;
    bool typed_yet = false;
    const auto deadline = Clock::now() + kLongestRun;
    pollfd fd{master, POLLIN, 0};
    while (poll(&fd, 1, milliseconds_until(deadline)) > 0) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break; // EIO once the program has ended and closed the terminal
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
        // Searches everything shown so far, since a prompt may arrive split over two reads.
        if (!typed_yet && result.out.find(prompt) != std::string::npos) {
            typed_yet = true;
            [[maybe_unused]] const ssize_t w = write(master, typed.data(), typed.size());
        }
    }
    close(master);
    result.status = reap(pid, deadline);
    return result;
}

Background::Background(const std::vector<std::string>& argv)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        // pid_ and out_ stay -1, which the other methods take as nothing to do.
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        exec_in(argv, "");
    }
    close(out[1]);
    out_ = out[0];
}

Background::~Background()
{
    stop();
    if (out_ >= 0) {
        close(out_);
    }
}

std::string Background::wait_for_line(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Complete lines only: a line that is still being written could hold half the text.
        std::size_t start = taken_;
        std::size_t end;
        while ((end = output_.find('\n', start)) != std::string::npos) {
            const std::string line = output_.substr(start, end - start);
            start = end + 1;
            if (line.find(text) != std::string::npos) {
                // Lines before the match are given up too: with "a\nb\n" read, waiting for "b"
                // sets taken_ to 4, and "a" is not found afterwards. Without a match taken_ stays.
                taken_ = start;
                return line;
            }
        }
        pollfd fd{out_, POLLIN, 0};
        if (out_ < 0 || poll(&fd, 1, milliseconds_until(deadline)) <= 0) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return {};
        }
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

void Background::signal(int signo) const
{
    // kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, signo);
    }
}

int Background::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        status_ = reap(pid_, Clock::now() + 10s);
        // A second call, such as the destructor's, then returns the stored status and signals no
        // reused pid.
        pid_ = -1;
        if (out_ >= 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(out_, buffer, sizeof buffer)) > 0) {
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    return status_;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty text, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace tools_test
