#include "probe/secret_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/command_words.h"
#include "core/owner_check.h"
#include "core/text.h"
#include "pm/dos.h"
#include "probe/endable_wait.h"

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
            line = printable(std::move(line));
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

// Waits, with every signal blocked, until the program's end of `life` closes, and then ends
// its own process group, which the command joined: the program's end, however it comes (the
// window closed, SIGTERM, even SIGKILL), closes that end. Runs in a child forked from a program
// with threads, so it makes raw system calls only.
[[noreturn]] void guard(int life)
{
    sigset_t all;
    sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, _NSIG / 8);
    // Nothing of the program stays open here: its sockets, and its ends of other guards' pipes,
    // which would keep those guards from ever seeing the program end.
    for (int fd = 0; fd < life; ++fd) {
        ::syscall(SYS_close, fd);
    }
#ifdef SYS_close_range
    const bool closed = ::syscall(SYS_close_range, static_cast<unsigned>(life + 1), ~0u, 0u) == 0;
#else
    const bool closed = false;
#endif
    for (int fd = life + 1; !closed && fd < 65536; ++fd) {
        ::syscall(SYS_close, fd);
    }
    for (;;) {
        char byte;
        const long n = ::syscall(SYS_read, life, &byte, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        break;
    }
    ::syscall(SYS_kill, 0, SIGKILL);
    ::_exit(0);
}

// The child's descriptors and ids, ended in one place whatever way the run takes. The command
// runs in a process group of its own, led by a guard that ends the group when the program ends
// while the command still runs; the group's id stays the guard's until both are reaped here,
// so that it never names another group.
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

    // Starts `program` with `words`; empty when it runs, else why it does not.
    std::string start(const std::string& program, const std::vector<std::string>& words)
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
        if (std::string problem = start_guard(); !problem.empty()) {
            return problem;
        }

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
        // In the guard's group, so that a kill reaches what it started too; and the signals as
        // a new program expects them, whatever this thread blocks or ignores.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setpgroup(&attributes, guard_);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (const std::string& w : words) {
            argv.push_back(const_cast<char*>(w.c_str()));
        }
        argv.push_back(nullptr);
        // The very file that was judged, not another one PATH might lead to.
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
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
    // Readable once the command has ended; -1 while it has ended or cannot be watched so.
    int pidfd() const
    {
        return exited_ ? -1 : pidfd_;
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

    // True once the command has ended. It is not reaped yet: its id, and the group's, stay
    // taken until end().
    bool exited()
    {
        if (!exited_ && pid_ > 0) {
            siginfo_t info{};
            exited_ = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      info.si_pid == pid_;
        }
        return exited_;
    }

    // Ends the command and all it started in its group, the guard with them, and reaps both:
    // nothing is left behind. Keeps the command's wait status for status().
    void end()
    {
        if (guard_ > 0) {
            ::kill(-guard_, SIGKILL);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (guard_ > 0) {
            int ignored = 0;
            while (::waitpid(guard_, &ignored, 0) < 0 && errno == EINTR) {
            }
            guard_ = -1;
        }
        if (life_ >= 0) {
            ::close(life_);
            life_ = -1;
        }
        if (pidfd_ >= 0) {
            ::close(pidfd_);
            pidfd_ = -1;
        }
    }

    int status() const
    {
        return status_;
    }

  private:
    // The group's guard: a child of this program that leads the group and ends it when the
    // program's end of the pipe closes (see guard()).
    std::string start_guard()
    {
        int life[2];
        if (::pipe2(life, O_CLOEXEC) != 0) {
            return std::string("no pipe: ") + std::strerror(errno);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            guard(life[0]);
        }
        const int error = errno;
        ::close(life[0]);
        if (pid < 0) {
            ::close(life[1]);
            return std::string("cannot start the command: ") + std::strerror(error);
        }
        // Here too, so that the group exists before the command asks to join it.
        ::setpgid(pid, pid);
        guard_ = pid;
        life_ = life[1];
        return {};
    }

    int fds_[4] = {-1, -1, -1, -1}; // stdout read, write; stderr read, write
    int pidfd_ = -1;
    pid_t pid_ = -1;   // the command
    pid_t guard_ = -1; // its guard, whose id is the group's
    int life_ = -1;    // the program's end of the guard's pipe
    bool exited_ = false;
    int status_ = 0;
};

// The program that posix_spawnp would run for `name`: the name itself when it holds a slash,
// else the first executable file of that name in PATH's folders. Empty when there is none.
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    // What the C library's own search takes when PATH is not set.
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', start);
        const std::string folder = folders.substr(start, colon == std::string::npos ? colon : colon - start);
        // An empty entry is the current folder, as for the shell.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) {
            return {};
        }
        start = colon + 1;
    }
}

// What a failure without a word means for the helpers people use most, which say nothing in
// the cases they meet most; empty for another program.
std::string silence_meaning(const std::string& program)
{
    const std::size_t slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    if (name == "secret-tool") {
        return "for secret-tool that means the keyring holds no entry with these attributes, or the "
               "keyring stayed locked (its unlock was cancelled or nobody was there to unlock it)";
    }
    if (name == "pass") {
        return "for pass that means there is no such entry, or gpg could not decrypt it (no secret key, "
               "or no agent to ask for its passphrase)";
    }
    return {};
}

// The reason of a command that failed; when it said nothing on its standard error, what its
// silence means where the program is known.
std::string failed_with(std::string reason, const std::string& error, const std::string& program)
{
    if (!error_line(error).empty()) {
        return with_error(std::move(reason), error);
    }
    const std::string meaning = silence_meaning(program);
    if (meaning.empty()) {
        return reason;
    }
    return reason + (reason == "printed nothing" ? ": " : " and said nothing: ") + meaning;
}

// What a password command's program decides, for the reason why one is refused.
constexpr const char* kProgramRole = "it runs as you to print the password";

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
        if (is_control(c)) {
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
    const std::string program = find_program(words[0]);
    if (program.empty()) {
        return failure("cannot run " + words[0] + ": " + std::strerror(ENOENT));
    }
    // Whoever could change the program could have it print the password to them.
    if (std::string distrust = untrusted_path(program, kProgramRole); !distrust.empty()) {
        return failure("was not run: " + distrust);
    }
    Child child;
    if (std::string problem = child.start(program, words); !problem.empty()) {
        return failure(problem);
    }

    WipedText output(kSecretOutputLimit + 1);
    std::string error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(secret_command_milliseconds.load());
    // Set once the command has ended: what it left in its pipes is read until then at most.
    std::optional<Clock::time_point> grace_end;
    for (;;) {
        if (DosQueryKilled()) {
            return SecretResult{SecretResult::Result::ended, nullptr, {}, {}};
        }
        const bool pipes_closed = child.out() < 0 && child.err() < 0;
        if (!grace_end && child.exited()) {
            grace_end = Clock::now() + std::chrono::milliseconds(kSecretGraceMilliseconds);
        }
        // The command is done once it has ended and its output has been read to the end, or
        // for a moment after its end: a child of its own that still holds the pipes (a daemon
        // it started, a forgotten background job) does not hold the check.
        if (grace_end && (pipes_closed || Clock::now() >= *grace_end)) {
            break;
        }
        const auto until = grace_end ? *grace_end : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!grace_end && left <= 0) {
            child.end();
            return failure(with_error("gave no answer within " +
                                          std::to_string(secret_command_milliseconds.load()) +
                                          " ms and was ended",
                                      error));
        }
        pollfd fds[3] = {{child.out(), POLLIN, 0}, {child.err(), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
        // Without pidfd the command's end is looked for every few milliseconds.
        const bool polled_end = !grace_end && child.pidfd() < 0;
        const long long wait = std::max<long long>(left, 0);
        const std::uint64_t wait_ms =
            static_cast<std::uint64_t>(polled_end ? std::min<long long>(wait, 10) : wait + 1);
        if (wait_endable(fds, 3, monotonic_ms() + wait_ms) == Waited::ended) {
            if (DosQueryKilled()) {
                return SecretResult{SecretResult::Result::ended, nullptr, {}, {}};
            }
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
    // Whatever of the group is still there goes now; the command itself has ended.
    child.end();
    const int status = child.status();

    if (WIFSIGNALED(status)) {
        const char* name = signal_name(WTERMSIG(status));
        return failure(with_error("was ended by signal " + std::to_string(WTERMSIG(status)) +
                                      (name != nullptr ? std::string(" (") + name + ")" : ""),
                                  error));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return failure(
            failed_with("exited with status " + std::to_string(WEXITSTATUS(status)), error, words[0]));
    }
    SecretResult r = take_first_line(output);
    if (!r.taken()) {
        r.reason = output.size() == 0 ? failed_with(r.reason, error, words[0]) : with_error(r.reason, error);
    }
    return r;
}

std::string command_program(const std::string& name)
{
    return find_program(name);
}

std::string untrusted_command_program(const std::string& command)
{
    std::vector<std::string> words;
    std::string reason;
    if (!split_command(command, &words, &reason)) {
        return {};
    }
    const std::string program = find_program(words[0]);
    return program.empty() ? std::string() : untrusted_path(program, kProgramRole);
}

std::string missing_command_program(const std::string& command)
{
    std::vector<std::string> words;
    std::string reason;
    if (!split_command(command, &words, &reason)) {
        return {};
    }
    if (words[0].find('/') == std::string::npos) {
        return find_program(words[0]).empty() ? words[0] + " is not found in PATH" : std::string();
    }
    struct stat st {};
    return ::stat(words[0].c_str(), &st) != 0 ? words[0] + " does not exist" : std::string();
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
