/*
 * Runs a single-threaded poll loop over a signal pipe, one loopback listener and the accepted
 * connections. Each turn brings the schedule up to the present, opens or closes the listener to
 * match, and sleeps until input comes or the next timed event is due. It then serves clients,
 * signals and new connections, in that order. The signal handler only writes a byte to the pipe,
 * so the schedule, the listener and the connection list are changed by the loop alone and need no
 * locks.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "pop3_session.h"

namespace demo {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLongestLine = 512;
constexpr std::size_t kMostConnections = 64;
constexpr auto kRetryListen = 200ms;

// Global because a signal handler is given no pointer to a Peer. The loop reads from [0], the
// handler writes to [1].
int signal_pipe[2] = {-1, -1};

// Does no more than write, which is allowed inside a signal handler. errno is put back because the
// handler may run between a failed call and the code that looks at its errno.
void on_signal(int signo)
{
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool install_signals()
{
    // O_NONBLOCK serves both ends: the handler cannot hang on a full pipe, and on_signals can read
    // until the pipe is empty without stalling the loop.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signo, &action, nullptr) != 0) {
            return false;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// There is no destructor to close fd, so an accepted connection has to leave the list through
// Peer::drop. silent is fixed on accepting: a client that came in during a silent phase stays
// unanswered after that phase has ended.
struct Connection {
    int fd = -1;
    int id = 0;
    bool silent = false;
    Session session;
    std::string input;
};

class Peer {
  public:
    // Members are initialised in the order of their declaration, so started_ must stay declared
    // before schedule_, which takes its start time from it. Log times, the first phase and the
    // quit time thus count from the same moment.
    explicit Peer(const PeerOptions& options)
        : port_(options.port), started_(Clock::now()), schedule_(options.phases, started_)
    {
        if (options.quit_after) {
            quit_at_ = started_ + std::chrono::duration_cast<Clock::duration>(*options.quit_after);
        }
    }

    int run();

  private:
    // The format is argument 2 for the attribute because the hidden this counts as argument 1.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void announce_phase();
    void follow_phase();
    bool open_listener();
    void close_listener();
    void accept_all();
    void serve(Connection& c);
    void drop(std::list<Connection>::iterator it, const char* why);
    bool send_to(Connection& c, const std::string& bytes);
    void on_signals(bool& stop);
    int poll_timeout_ms(Clock::time_point now) const;

    // If 0 was asked for, open_listener replaces it with the number the system gave. Reopening
    // after a refuse phase then takes the same port again.
    std::uint16_t port_;
    Clock::time_point started_;
    Schedule schedule_;
    std::optional<Clock::time_point> quit_at_;
    std::optional<Clock::time_point> retry_listen_at_;
    // -1 while closed; accept_all stops on it and poll skips its slot.
    int listener_ = -1;
    int next_id_ = 1;
    std::list<Connection> connections_;
};

void Peer::say(const char* format, ...)
{
    const double t = Seconds(Clock::now() - started_).count();
    std::printf("%7.1fs ", t);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    // Standard output is buffered in blocks when it is a pipe or a file, so without the flush a
    // script waiting for a line would see it late.
    std::fflush(stdout);
}

void Peer::announce_phase()
{
    const Phase& p = schedule_.phase();
    char lasts[64] = " until SIGUSR1";
    if (p.lasts) {
        std::snprintf(lasts, sizeof lasts, " for %g s", p.lasts->count());
    }
    const char* what = "";
    switch (p.kind) {
    case Phase::Kind::mail:
        what = "the box holds";
        break;
    case Phase::Kind::arrive:
        what = "mail arrives, the box holds";
        break;
    case Phase::Kind::silent:
        what = "connections are accepted and never greeted; the box holds";
        break;
    case Phase::Kind::refuse:
        what = "the listener is closed, connections are refused; the box holds";
        break;
    }
    // The index counts from 0 and is shown from 1. The default schedule starts with "phase 1/5:
    // mail=3 for 30 s: the box holds 3 messages (1200 octets)".
    say("phase %zu/%zu: %s%s: %s %s", schedule_.index() + 1, schedule_.size(), p.text.c_str(), lasts, what,
        box_size(schedule_.count()).c_str());
}

// A refusing phase closes the listener, so that a connection attempt meets a closed port;
// every other phase needs it open. Done before the phase is announced, so that whoever waits
// for the announcement finds the phase in force.
void Peer::follow_phase()
{
    if (schedule_.phase().kind == Phase::Kind::refuse) {
        close_listener();
    } else if (listener_ < 0) {
        open_listener();
    }
}

bool Peer::open_listener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        say("cannot make a socket: %s", std::strerror(errno));
        return false;
    }
    // With SO_REUSEADDR, bind succeeds even while earlier connections on this port are still in
    // TIME_WAIT, as can happen when the listener is reopened after a refuse phase.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        say("cannot listen on 127.0.0.1:%u: %s", static_cast<unsigned>(port_), std::strerror(errno));
        ::close(fd);
        // poll_timeout_ms wakes the loop for this time and run then tries again, until the port is
        // free or a refuse phase cancels it. The very first attempt is different: run gives up if
        // it fails.
        retry_listen_at_ = Clock::now() + kRetryListen;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    retry_listen_at_.reset();
    say("listening on 127.0.0.1:%u", static_cast<unsigned>(port_));
    return true;
}

void Peer::close_listener()
{
    // Done before the early return, because a failed opening leaves a retry time but no listener.
    // Left set, it would soon lie in the past, and poll would get a timeout of 0 all through the
    // refuse phase.
    retry_listen_at_.reset();
    if (listener_ < 0) {
        return;
    }
    ::close(listener_);
    listener_ = -1;
    say("listener closed: connections to 127.0.0.1:%u are refused", static_cast<unsigned>(port_));
}

bool Peer::send_to(Connection& c, const std::string& bytes)
{
    // The replies are a few dozen bytes and the client reads each before it sends again, so a
    // reply that does not fit the socket at once means the client has stopped reading.
    const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // False covers a partial send as well as an error; the unsent rest is not kept for later.
    return n == static_cast<ssize_t>(bytes.size());
}

void Peer::accept_all()
{
    while (listener_ >= 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The listener does not block, so an empty queue shows up as a failed accept4 and ends the
        // loop.
        if (fd < 0) {
            return;
        }
        // The client is accepted and then closed, not left waiting: a connection in the queue
        // keeps the listener readable, and poll would return at once every time.
        if (connections_.size() >= kMostConnections) {
            say("too many connections: one more closed at once");
            ::close(fd);
            continue;
        }
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.id = next_id_++;
        c.silent = schedule_.phase().kind == Phase::Kind::silent;
        if (c.silent) {
            say("connection %d: accepted, kept silent", c.id);
        } else if (send_to(c, greeting())) {
            say("connection %d: greeted", c.id);
        } else {
            // The entry is erased here, so c must not be used after this call.
            drop(std::prev(connections_.end()), "the greeting could not be sent");
        }
    }
}

void Peer::drop(std::list<Connection>::iterator it, const char* why)
{
    say("connection %d: %s", it->id, why);
    ::close(it->fd);
    connections_.erase(it);
}

// Answers the complete lines in the input and leaves an unfinished one for the next recv. After
// "USER al\r\nPASS x\r\nQU" two replies have gone out and "QU" remains.
void Peer::serve(Connection& c)
{
    std::size_t end;
    while ((end = c.input.find('\n')) != std::string::npos) {
        std::string_view text(c.input.data(), end);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        // Remembered so that a login is logged once, at the command that brought it about.
        const bool was_logged_in = c.session.logged_in();
        const Session::Reply reply = c.session.answer(text, schedule_.count());
        // text points into input, so the line can be erased only after answer has returned. The
        // reply holds a string of its own.
        c.input.erase(0, end + 1);
        if (!was_logged_in && c.session.logged_in()) {
            say("connection %d: %s logged in, told %s", c.id, c.session.user().c_str(),
                box_size(schedule_.count()).c_str());
        }
        // Only the sending side is shut, so the client can still read the last reply. When it
        // closes its end, recv in run returns 0 and the connection is dropped there. Lines that
        // came in behind a QUIT are thrown away.
        if (!send_to(c, reply.text) || reply.close) {
            c.input.clear();
            ::shutdown(c.fd, SHUT_WR);
            return;
        }
    }
}

void Peer::on_signals(bool& stop)
{
    char signo = 0;
    // One byte stands for one signal, taken in the order written, so two SIGUSR1 bytes move on by
    // two phases.
    while (::read(signal_pipe[0], &signo, 1) == 1) {
        const auto now = Clock::now();
        switch (signo) {
        case SIGUSR1:
            schedule_.next(now);
            follow_phase();
            announce_phase();
            break;
        case SIGUSR2:
            schedule_.restart(now);
            follow_phase();
            announce_phase();
            break;
        // SIGINT, SIGTERM and SIGHUP end up here. The current turn of the loop is still finished
        // before run closes everything.
        default:
            stop = true;
            break;
        }
    }
}

// Takes the earliest of the schedule's next event, the quit time and the listen retry. With none
// of them set, -1 lets poll wait without limit.
int Peer::poll_timeout_ms(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake = schedule_.next_event();
    for (const auto& at : {quit_at_, retry_listen_at_}) {
        if (at && (!wake || *at < *wake)) {
            wake = at;
        }
    }
    if (!wake) {
        return -1;
    }
    if (*wake <= now) {
        return 0;
    }
    // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the event is due. The
    // cap of one minute keeps the value within int; waking too early only leads to a new timeout.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

int Peer::run()
{
    if (!install_signals()) {
        std::fprintf(stderr, "yotra-demo-peer: cannot set up signal handling: %s\n", std::strerror(errno));
        return 1;
    }
    // Even a schedule that begins by refusing opens the listener once, so that a wrong port or
    // one in use is reported at once, and port 0 gets its number.
    if (!open_listener()) {
        return 1;
    }
    say("a demo peer: any user name with any password is let in, and the box holds no real mail");
    follow_phase();
    announce_phase();

    bool stop = false;
    while (!stop) {
        auto now = Clock::now();
        if (quit_at_ && now >= *quit_at_) {
            say("time is up");
            break;
        }
        const std::size_t phase_before = schedule_.index();
        if (schedule_.update(now)) {
            if (schedule_.index() != phase_before) {
                follow_phase();
                announce_phase();
            } else {
                say("mail arrived: the box holds %s", box_size(schedule_.count()).c_str());
            }
        }
        if (retry_listen_at_ && now >= *retry_listen_at_ && schedule_.phase().kind != Phase::Kind::refuse) {
            open_listener();
        }

        // Built anew each turn because the descriptors change. Slots 0 and 1 are fixed, and the
        // connections follow from slot 2 in list order, which the loop below counts on.
        std::vector<pollfd> fds;
        fds.push_back({signal_pipe[0], POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0}); // a negative fd is skipped by poll
        for (const Connection& c : connections_) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        // A signal interrupts poll even with SA_RESTART. No revents are set then, so the turn does
        // nothing more and the next poll finds the byte in the pipe.
        if (::poll(fds.data(), fds.size(), poll_timeout_ms(now)) < 0 && errno != EINTR) {
            std::fprintf(stderr, "yotra-demo-peer: poll: %s\n", std::strerror(errno));
            return 1;
        }

        // Connections first: they are the ones that were polled, in this order.
        auto it = connections_.begin();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Steps on before current can be dropped; erasing from a list leaves the other
            // iterators valid.
            auto current = it++;
            // POLLHUP and POLLERR are reported without being asked for. They go to recv too, which
            // then returns the end or the error.
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(current->fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                drop(current, "closed by the client");
                continue;
            }
            // Input on a silent connection is read and thrown away. Left unread, it would make
            // poll return at once, and the client's closing would go unnoticed behind it.
            if (n < 0 || current->silent) {
                continue;
            }
            current->input.append(buffer, static_cast<std::size_t>(n));
            serve(*current);
            // serve has taken out the complete lines, so what is left is one unfinished line. 600
            // bytes with no line feed end the connection, while 600 bytes of short complete lines
            // do not.
            if (current->input.size() > kLongestLine) {
                send_to(*current, "-ERR line too long\r\n");
                drop(current, "sent a line that is too long");
            }
        }
        if (fds[0].revents != 0) {
            on_signals(stop);
        }
        // on_signals may have closed or reopened the listener since the poll. accept_all copes
        // with both: it checks listener_ first, and accept4 does not block.
        if (fds[1].revents != 0) {
            accept_all();
        }
    }

    for (auto it = connections_.begin(); it != connections_.end();) {
        drop(it++, "closed: the peer ends");
    }
    close_listener();
    return 0;
}

} // namespace

int run_peer(const PeerOptions& options)
{
    Peer peer(options);
    return peer.run();
}

} // namespace demo
