#include "probe/secret_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/command_words.h"
#include "pm/dos.h"

extern char** environ;

std::atomic<int> secret_command_milliseconds{kSecretCommandMilliseconds};

namespace {

// Kept of the command's standard error: its message is in the first lines.
constexpr std::size_t kErrorKept = 4096;
// Shown of that message in a reason.
constexpr std::size_t kErrorShown = 200;

using Clock = std::chrono::steady_clock;

SecretResult failure(std::string reason)
{
    SecretResult r;
    r.result = SecretResult::Result::failed;
    r.reason = std::move(reason);
    return r;
}

// The last line of the command's standard error that holds anything, fit for one line of a
// message: control characters as '?', cut to a sensible length.
std::string error_line(const std::string& error)
{
    std::size_t end = error.size();
    while (end > 0) {
        const std::size_t start = error.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = error.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            for (char& c : line) {
                if (static_cast<unsigned char>(c) < 32 || c == 127) {
                    c = '?';
                }
            }
            if (line.size() > kErrorShown) {
                line = line.substr(0, kErrorShown) + "...";
            }
            return line;
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return {};
}

std::string with_error(std::string reason, const std::string& error)
{
    const std::string line = error_line(error);
    return line.empty() ? reason : reason + ": " + line;
}

const char* signal_name(int signo)
{
    switch (signo) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGKILL:
        return "SIGKILL";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGTERM:
        return "SIGTERM";
    case SIGABRT:
        return "SIGABRT";
    default:
        return nullptr;
    }
}

// The child's descriptors and its id, ended in one place whatever way the run takes.
class Child {
  public:
    ~Child()
    {
        end();
        for (int& fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Starts the command; empty when it runs, else why it does not.
    std::string start(const std::vector<std::string>& words)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return std::string("no pipe: ") + std::strerror(errno);
        }
        fds_[0] = out[0];
        fds_[1] = out[1];
        if (::pipe2(err, O_CLOEXEC) != 0) {
            return std::string("no pipe: ") + std::strerror(errno);
        }
        fds_[2] = err[0];
        fds_[3] = err[1];
        // Read only when there is something, so that the wait stays in poll with the kill
        // descriptor; the command's own ends stay blocking, as programs expect of their output.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Whatever a library opened without O_CLOEXEC stays here: the command gets no socket.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        // A group of its own, so that a kill reaches what it started too; and the signals as a
        // new program expects them, whatever this thread blocks or ignores.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (const std::string& w : words) {
            argv.push_back(const_cast<char*>(w.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(fds_[1]);
        ::close(fds_[3]);
        fds_[1] = fds_[3] = -1;
        if (spawned != 0) {
            pid_ = -1;
            return "cannot run " + words[0] + ": " + std::strerror(spawned);
        }
        // Its end, watched beside the pipes; without pidfd (before Linux 5.3) it is polled.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        return {};
    }

    int out() const
    {
        return fds_[0];
    }
    int err() const
    {
        return fds_[2];
    }
    int pidfd() const
    {
        return pidfd_;
    }
    void close_out()
    {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_err()
    {
        ::close(fds_[2]);
        fds_[2] = -1;
    }

    // True once the command has ended, with its wait status.
    bool reaped(int* status)
    {
        if (pid_ < 0) {
            *status = status_;
            return true;
        }
        const pid_t got = ::waitpid(pid_, &status_, WNOHANG);
        if (got == pid_) {
            pid_ = -1;
            *status = status_;
            return true;
        }
        return false;
    }

    // Ends the command and all it started in its group, and reaps it: nothing is left behind.
    void end()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (pidfd_ >= 0) {
            ::close(pidfd_);
            pidfd_ = -1;
        }
    }

  private:
    int fds_[4] = {-1, -1, -1, -1}; // stdout read, write; stderr read, write
    int pidfd_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
};

// Reads what is there on fd into `add`; false at the end of the stream or an error.
template <typename Add> bool drain(int fd, Add add)
{
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (n > 0) {
        add(chunk, static_cast<std::size_t>(n));
    }
    explicit_bzero(chunk, sizeof chunk);
    return n > 0;
}

// The first line of what the command printed, or why there is none to take.
SecretResult take_first_line(const WipedText& output)
{
    const char* bytes = output.data();
    const std::size_t size = output.size();
    if (size == 0) {
        return failure("printed nothing");
    }
    const void* line_end = std::memchr(bytes, '\n', size);
    std::size_t length =
        line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - bytes) : size;
    if (length > 0 && bytes[length - 1] == '\r') {
        --length;
    }
    if (length == 0) {
        return failure("printed an empty first line");
    }
    if (length > kSecretLimit) {
        return failure("printed a first line longer than " + std::to_string(kSecretLimit / 1024) + " KiB");
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 32 || c == 127) {
            return failure(c == 0 ? "printed a zero byte in its first line"
                                  : "printed a control character in its first line");
        }
    }
    SecretResult r;
    r.result = SecretResult::Result::taken;
    r.secret = std::make_unique<WipedText>(length + 1);
    r.secret->add(bytes, length);
    r.secret->add('\0');
    return r;
}

} // namespace

SecretResult run_secret_command(const std::string& command)
{
    std::vector<std::string> words;
    std::string reason;
    if (!split_command(command, &words, &reason)) {
        return failure(reason);
    }
    Child child;
    if (std::string problem = child.start(words); !problem.empty()) {
        return failure(problem);
    }

    WipedText output(kSecretOutputLimit + 1);
    std::string error;
    const int kill_fd = DosQueryKillFd();
    const auto deadline = Clock::now() + std::chrono::milliseconds(secret_command_milliseconds.load());
    int status = 0;
    for (;;) {
        if (DosQueryKilled()) {
            return SecretResult{SecretResult::Result::ended, nullptr, {}, {}};
        }
        // The command is done once it has ended and closed both pipes (a child of its own may
        // still hold them; then it is ended with the group).
        if (child.out() < 0 && child.err() < 0 && child.reaped(&status)) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            child.end();
            return failure(with_error("gave no answer within " +
                                          std::to_string(secret_command_milliseconds.load()) +
                                          " ms and was ended",
                                      error));
        }
        pollfd fds[4];
        nfds_t count = 0;
        const auto watch = [&](int fd) {
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        };
        watch(kill_fd);
        watch(child.out());
        watch(child.err());
        // Both pipes closed: only its end is awaited.
        if (child.out() < 0 && child.err() < 0) {
            watch(child.pidfd());
        }
        const bool polled_end = child.out() < 0 && child.err() < 0 && child.pidfd() < 0;
        const int wait =
            polled_end ? static_cast<int>(std::min<long long>(left, 10)) : static_cast<int>(left);
        if (::poll(fds, count, wait) < 0 && errno != EINTR) {
            child.end();
            return failure(std::string("cannot wait for the command: ") + std::strerror(errno));
        }
        if (child.out() >= 0) {
            const bool open =
                drain(child.out(), [&](const char* bytes, std::size_t n) { output.add(bytes, n); });
            if (output.size() > kSecretOutputLimit) {
                child.end();
                return failure("printed more than " + std::to_string(kSecretOutputLimit / 1024) + " KiB");
            }
            if (!open) {
                child.close_out();
            }
        }
        if (child.err() >= 0) {
            const bool open = drain(child.err(), [&](const char* bytes, std::size_t n) {
                error.append(bytes, std::min(n, kErrorKept - std::min(kErrorKept, error.size())));
            });
            if (!open) {
                child.close_err();
            }
        }
    }

    if (WIFSIGNALED(status)) {
        const char* name = signal_name(WTERMSIG(status));
        return failure(with_error("was ended by signal " + std::to_string(WTERMSIG(status)) +
                                      (name != nullptr ? std::string(" (") + name + ")" : ""),
                                  error));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return failure(with_error("exited with status " + std::to_string(WEXITSTATUS(status)), error));
    }
    SecretResult r = take_first_line(output);
    if (!r.taken()) {
        r.reason = with_error(r.reason, error);
    }
    return r;
}

SecretResult obtain_secret(const AccountRecord& setting, const char* stored_pass)
{
    SecretResult r;
    if (setting.password_command.empty()) {
        const std::size_t length = std::strlen(stored_pass);
        r.result = SecretResult::Result::taken;
        r.secret = std::make_unique<WipedText>(length + 1);
        r.secret->add(stored_pass, length);
        r.secret->add('\0');
    } else {
        r = run_secret_command(setting.password_command);
    }
    r.source = secret_source(setting);
    return r;
}

std::string secret_source(const AccountRecord& setting)
{
    if (setting.password_command.empty()) {
        return "password from yotra33.ini";
    }
    return std::string(setting.auth == Auth::plain ? "password" : "token") + " from the command `" +
           setting.password_command + "`";
}
