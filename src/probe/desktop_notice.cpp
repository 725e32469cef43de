#include "probe/desktop_notice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command_words.h"
#include "core/globals.h"
#include "core/owner_check.h"
#include "core/status_words.h"
#include "core/text.h"
#include "probe/secret_command.h"
#include "probe/session_bus.h"

extern char** environ;

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
// What the open-command's program decides, for the reason why one is refused.
constexpr const char* kOpenRole = "it runs as you when the notification is clicked";
// Open-commands still running that are watched for their end; one more click beyond them runs
// nothing until one has ended (a click is a person's, so this is never reached in earnest).
constexpr std::size_t kChildrenWatched = 8;

struct Notice {
    int wake = -1; // a count was handed over
    int stop = -1; // the program ends
    AccountRecord account;
    std::thread thread;
};

std::mutex notice_lock; // guards `current` and the descriptors while counts are handed over
std::unique_ptr<Notice> current;
std::atomic<int> latest{-1}; // the count not yet taken; -1: none
std::atomic<bool> running{false};
std::atomic<int> taken{0};
std::atomic<std::uint32_t> shown_id{0};
std::atomic<int> opened{0};
std::atomic<int> calls{0};

void say(const std::string& what)
{
    if (verbose != 0) {
        std::fprintf(stderr, "yotra: notification: %s\n", printable(what).c_str());
    }
}

BusCall notifications(const char* member)
{
    BusCall c;
    c.destination = kService;
    c.path = kObject;
    c.interface = kService;
    c.member = member;
    return c;
}

// The open-command, started and forgotten by the thread: its end is watched so that it is
// reaped, never waited for.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
};

void start_open_command(const std::string& command, std::vector<Child>* children)
{
    std::vector<std::string> words;
    std::string reason;
    if (!split_command(command, &words, &reason)) {
        say("open-command: " + reason);
        return;
    }
    const std::string program = command_program(words[0]);
    if (program.empty()) {
        say("open-command: " + words[0] + " is not found");
        return;
    }
    if (std::string distrust = untrusted_path(program, kOpenRole); !distrust.empty()) {
        say("open-command was not run: " + distrust);
        return;
    }
    if (children->size() >= kChildrenWatched) {
        say("open-command: " + std::to_string(kChildrenWatched) + " still run");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The bus's socket and whatever else the program holds stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // A group of its own, so that the window's signals never reach it; the signals as a new
    // program expects them, whatever this thread blocks.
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
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        say("cannot run " + words[0] + ": " + std::strerror(spawned));
        return;
    }
    ++opened;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    children->push_back({pid, pidfd});
}

// Reaps the open-commands that have ended.
void reap(std::vector<Child>* children)
{
    for (auto it = children->begin(); it != children->end();) {
        int status = 0;
        if (::waitpid(it->pid, &status, WNOHANG) == it->pid) {
            if (it->pidfd >= 0) {
                ::close(it->pidfd);
            }
            it = children->erase(it);
        } else {
            ++it;
        }
    }
}

class NoticeThread {
  public:
    explicit NoticeThread(Notice* n) : n_(n) {}

    void run()
    {
        for (;;) {
            std::vector<pollfd> fds{{n_->stop, POLLIN, 0}, {n_->wake, POLLIN, 0}, {bus_.fd(), POLLIN, 0}};
            for (const Child& c : children_) {
                fds.push_back({c.pidfd, POLLIN, 0});
            }
            // Without pidfd (before Linux 5.3) an ended command is reaped at the next wake.
            const int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || fds[0].revents != 0) {
                return;
            }
            if (fds[1].revents != 0) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const ssize_t n = ::read(n_->wake, &ignored, sizeof ignored);
                const int count = latest.exchange(-1);
                if (count >= 0) {
                    take(count);
                    ++taken;
                }
            }
            if (fds[2].revents != 0 && bus_.connected()) {
                std::string reason;
                if (!bus_.pump(&reason)) {
                    say(reason);
                }
            }
            signals();
            reap(&children_);
        }
    }

  private:
    // The first count is a rise from none: mail that waits when the program starts is told
    // once, as a person who has just logged in wants to hear of it; no mail tells nothing.
    void take(int count)
    {
        const int before = count_;
        count_ = count;
        if (count > before) {
            show(count);
        } else if (count < before) {
            close();
        }
    }

    bool reach_bus()
    {
        if (bus_.connected()) {
            return true;
        }
        std::string reason;
        if (!bus_.connect(std::getenv("DBUS_SESSION_BUS_ADDRESS"), n_->stop, &reason)) {
            say("no session bus: " + reason);
            return false;
        }
        capabilities_known_ = false;
        // The click and the closing of our notification are told as signals, by the service.
        for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
            BusCall add;
            add.destination = "org.freedesktop.DBus";
            add.path = "/org/freedesktop/DBus";
            add.interface = "org.freedesktop.DBus";
            add.member = "AddMatch";
            add.body.str(std::string("type='signal',sender='") + kService + "',interface='" + kService +
                         "',member='" + member + "'");
            if (!bus_.send(add, &reason)) {
                say(reason);
                return false;
            }
        }
        return true;
    }

    // Whether the service reads the body as markup: then the account's text is escaped, so
    // that a path with '<' or '&' shows as it is. Asked until a service answers.
    void ask_capabilities()
    {
        if (capabilities_known_) {
            return;
        }
        BusMessage reply;
        std::string reason;
        std::vector<std::string> capabilities;
        if (bus_.call(notifications("GetCapabilities"), &reply, &reason) && reply.type == BusType::reply &&
            BusReader(reply).strings(&capabilities)) {
            capabilities_known_ = true;
            markup_ = false;
            for (const std::string& c : capabilities) {
                markup_ = markup_ || c == "body-markup";
            }
        }
    }

    std::string body_text() const
    {
        const std::string body = notice_body(n_->account);
        if (!markup_) {
            return body;
        }
        std::string escaped;
        for (const char c : body) {
            switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
            }
        }
        return escaped;
    }

    void show(int count)
    {
        if (!reach_bus()) {
            capabilities_known_ = false;
            return;
        }
        ask_capabilities();
        BusCall notify = notifications("Notify");
        std::vector<std::string> actions;
        if (!n_->account.open_command.empty()) {
            actions = {"default", kOpenWord};
        }
        notify.body.str("Yotra")
            .u32(id_)
            .str("mail-unread")
            .str(notice_summary(count))
            .str(body_text())
            .strings(actions)
            .string_hints({{"category", "email.arrived"}})
            .i32(-1);
        BusMessage reply;
        std::string reason;
        ++calls;
        if (!bus_.call(notify, &reply, &reason)) {
            say(reason);
            id_ = 0;
            shown_id = 0;
            return;
        }
        std::uint32_t id = 0;
        BusReader r(reply);
        if (reply.type != BusType::reply || !r.u32(&id)) {
            // ServiceUnknown above all: no service runs now; the next rise asks again.
            say(reply.error_name.empty() ? std::string("Notify gave no id") : reply.error_name);
            capabilities_known_ = false;
            id_ = 0;
            shown_id = 0;
            return;
        }
        id_ = id;
        shown_id = id;
        // Only the service that showed it tells of its click or its end.
        service_ = reply.sender;
    }

    void close()
    {
        const std::uint32_t id = id_;
        id_ = 0;
        shown_id = 0;
        // A service that went away took its notifications with it.
        if (id == 0 || !bus_.connected()) {
            return;
        }
        BusCall close = notifications("CloseNotification");
        close.body.u32(id);
        std::string reason;
        ++calls;
        if (!bus_.send(close, &reason)) {
            say(reason);
        }
    }

    void signals()
    {
        for (const BusMessage& m : bus_.take_signals()) {
            if (m.interface != kService || m.path != kObject || m.sender != service_) {
                continue;
            }
            BusReader r(m);
            std::uint32_t id = 0;
            if (!r.u32(&id) || id == 0 || id != id_) {
                continue;
            }
            std::string key;
            if (m.member == "ActionInvoked" && r.str(&key) && key == "default") {
                // The command as the connection file says it now, as a check reads it.
                const std::string command = latest_account().open_command;
                if (!command.empty()) {
                    start_open_command(command, &children_);
                }
            } else if (m.member == "NotificationClosed") {
                id_ = 0;
                shown_id = 0;
            }
        }
    }

    Notice* n_;
    SessionBus bus_;
    int count_ = 0;
    std::uint32_t id_ = 0;
    std::string service_; // the unique name of the service that showed id_
    bool capabilities_known_ = false;
    bool markup_ = false;
    std::vector<Child> children_;
};

void notice_loop(Notice* n)
{
    NoticeThread(n).run();
}

} // namespace

std::string notice_summary(int count)
{
    const CountWords words = count_words(count);
    std::string first = words.line1;
    first.erase(0, first.find_first_not_of(' '));
    return first + " " + words.line2;
}

std::string notice_body(const AccountRecord& account)
{
    if (local_protocol(account.protocol)) {
        return account.mailbox == kDefaultMailbox ? account.path : account.path + "/" + account.mailbox;
    }
    return account.user + "@" + account.host;
}

void start_desktop_notice()
{
    stop_desktop_notice();
    const AccountRecord account = account_record;
    if (!account.present || !account.notify) {
        return;
    }
    auto n = std::make_unique<Notice>();
    n->account = account;
    n->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    n->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (n->wake < 0 || n->stop < 0) {
        if (n->wake >= 0) {
            ::close(n->wake);
        }
        if (n->stop >= 0) {
            ::close(n->stop);
        }
        return;
    }
    latest = -1;
    taken = 0;
    shown_id = 0;
    calls = 0;
    opened = 0;
    n->thread = std::thread(notice_loop, n.get());
    running = true;
    std::lock_guard lock(notice_lock);
    current = std::move(n);
}

void stop_desktop_notice()
{
    std::unique_ptr<Notice> n;
    {
        std::lock_guard lock(notice_lock);
        n = std::move(current);
    }
    if (!n) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(n->stop, &one, sizeof one);
    n->thread.join();
    running = false;
    ::close(n->wake);
    ::close(n->stop);
}

void notice_count(int count)
{
    std::lock_guard lock(notice_lock);
    if (!current) {
        return;
    }
    latest = count;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(current->wake, &one, sizeof one);
}

bool notification_service(std::string* name, std::string* reason)
{
    SessionBus bus;
    if (!bus.connect(std::getenv("DBUS_SESSION_BUS_ADDRESS"), -1, reason)) {
        return false;
    }
    BusMessage reply;
    if (!bus.call(notifications("GetServerInformation"), &reply, reason)) {
        return false;
    }
    BusReader r(reply);
    std::string vendor;
    std::string version;
    if (reply.type != BusType::reply || !r.str(name) || !r.str(&vendor) || !r.str(&version)) {
        *reason = reply.error_name.empty() ? "the service's answer is malformed" : reply.error_name;
        return false;
    }
    *name = printable(*name) + " " + printable(version);
    return true;
}

std::string untrusted_open_program(const std::string& command)
{
    std::vector<std::string> words;
    std::string reason;
    if (!split_command(command, &words, &reason)) {
        return {};
    }
    const std::string program = command_program(words[0]);
    return program.empty() ? std::string() : untrusted_path(program, kOpenRole);
}

bool desktop_notice_running()
{
    return running.load();
}

int desktop_notice_taken()
{
    return taken.load();
}

std::uint32_t desktop_notice_id()
{
    return shown_id.load();
}

int desktop_notice_opened()
{
    return opened.load();
}

int desktop_notice_calls()
{
    return calls.load();
}
