#include "pop3_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace pop3 {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1 at a port the system picks; its port in *port.
int bound_loopback_socket(std::uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("pop3 peer: socket failed");
    }
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("pop3 peer: bind to 127.0.0.1 failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

Step send_line(const std::string& text)
{
    return {Step::Kind::Send, text + "\r\n", {}};
}
Step send_bytes(const std::string& bytes)
{
    return {Step::Kind::Send, bytes, {}};
}
Step send_slowly(const std::string& bytes, std::chrono::milliseconds gap)
{
    return {Step::Kind::SendSlowly, bytes, gap};
}
Step expect_line()
{
    return {Step::Kind::ExpectLine, {}, {}};
}
Step answer_every_line(const std::string& text)
{
    return {Step::Kind::AnswerEveryLine, text + "\r\n", {}};
}
Step close_connection()
{
    return {Step::Kind::Close, {}, {}};
}
Step stay_silent()
{
    return {Step::Kind::StaySilent, {}, {}};
}

Peer::Peer(Script script) : Peer(std::vector<Script>{std::move(script)}) {}

Peer::Peer(std::vector<Script> scripts) : scripts_(std::move(scripts))
{
    // With an empty list, size() - 1 in accept_loop would wrap around. One empty script stands in;
    // its connections are sent nothing and only read.
    if (scripts_.empty()) {
        scripts_.emplace_back();
    }
    listen_fd_ = bound_loopback_socket(&port_);
    // A constructor that throws runs no destructor, so each failure closes what was opened before
    // it.
    if (::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("pop3 peer: listen failed");
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        ::close(listen_fd_);
        throw std::runtime_error("pop3 peer: eventfd failed");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

Peer::~Peer()
{
    stop();
}

sockaddr_in Peer::address() const
{
    return loopback(port_);
}

void Peer::stop()
{
    {
        std::lock_guard lock(mu_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    // Nobody reads the eventfd, so after this one write it stays readable for every thread and
    // every later poll. mu_ is already released: the threads take it on their way out, and joining
    // them with it held would hang.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    acceptor_.join();
    // No connection is added once the acceptor has ended, so the list is stable here.
    for (auto& connection : connections_) {
        connection->thread.join();
    }
    ::close(listen_fd_);
    ::close(stop_fd_);
    changed_.notify_all();
}

void Peer::accept_loop()
{
    for (;;) {
        if (!wait_readable(listen_fd_)) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mu_);
        const std::size_t index = connections_.size();
        // The last script repeats for further connections: with two scripts, connections 0, 1, 2
        // and 3 play scripts 0, 1, 1 and 1.
        const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The Connection lives behind a pointer, so this reference stays valid for its thread when
        // the list grows.
        Connection& played = *connection;
        connections_.push_back(std::move(connection));
        played.thread = std::thread([this, &played, &script] { play(played, script); });
        changed_.notify_all();
    }
}

void Peer::play(Connection& connection, const Script& script)
{
    // False skips the remaining steps. It does not mean that the socket is closed; fd tells that
    // after the loop.
    bool open = true;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::Send:
            send_all(connection.fd, step.bytes);
            break;
        case Step::Kind::SendSlowly:
            for (char byte : step.bytes) {
                // The gap comes before each byte, the first included: 64 bytes at 1 ms take at
                // least 64 ms. The break leaves only this byte loop, and the next step follows.
                if (!pause(step.gap) || !send_all(connection.fd, std::string(1, byte))) {
                    break;
                }
            }
            break;
        case Step::Kind::ExpectLine:
            open = read_line(connection);
            break;
        case Step::Kind::AnswerEveryLine:
            while (read_line(connection) && send_all(connection.fd, step.bytes)) {
            }
            open = false;
            break;
        case Step::Kind::Close:
            ::close(connection.fd);
            // Marks the socket as closed, so that the code after the loop does not read from or
            // close a number the process may have given to another file.
            connection.fd = -1;
            open = false;
            break;
        case Step::Kind::StaySilent:
            break;
        }
        if (!open) {
            break;
        }
    }
    {
        std::lock_guard lock(mu_);
        // Set before drain, which can last as long as the client stays; ended comes only after the
        // socket is closed.
        connection.record.script_done = true;
    }
    changed_.notify_all();
    if (connection.fd >= 0) {
        drain(connection);
        ::close(connection.fd);
        connection.fd = -1;
    }
    {
        std::lock_guard lock(mu_);
        connection.record.ended = true;
    }
    changed_.notify_all();
}

bool Peer::wait_readable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Stop wins over data when both are ready. A hang-up or socket error also counts as
        // readable, and the call that follows reports it.
        return ready > 0 && fds[1].revents == 0;
    }
}

void Peer::note(Connection& connection, const char* bytes, std::size_t count)
{
    {
        std::lock_guard lock(mu_);
        connection.record.received.append(bytes, count);
    }
    changed_.notify_all();
}

// One byte at a time, so that nothing behind the line is taken away from the next step.
bool Peer::read_line(Connection& connection)
{
    std::string line;
    for (;;) {
        if (!wait_readable(connection.fd)) {
            return false;
        }
        char byte;
        const ssize_t got = ::recv(connection.fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is an orderly close, a negative value an error such as a reset; both count as closed
        // by the client. A stop returns above without setting this.
        if (got <= 0) {
            std::lock_guard lock(mu_);
            connection.record.client_closed = true;
            changed_.notify_all();
            return false;
        }
        note(connection, &byte, 1);
        line += byte;
        if (byte == '\n') {
            std::lock_guard lock(mu_);
            connection.record.lines.push_back(line);
            changed_.notify_all();
            return true;
        }
    }
}

// No step needs these bytes any more, so they are read in chunks. They go into received but add no
// entry to lines, so wait_for_lines counts only what the steps read.
void Peer::drain(Connection& connection)
{
    char chunk[512];
    for (;;) {
        if (!wait_readable(connection.fd)) {
            return;
        }
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            std::lock_guard lock(mu_);
            connection.record.client_closed = true;
            changed_.notify_all();
            return;
        }
        note(connection, chunk, static_cast<std::size_t>(got));
    }
}

// A client that has gone must not end the test program: no SIGPIPE.
bool Peer::send_all(int fd, const std::string& bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(done);
    }
    return true;
}

// Waits `gap`, or less when the peer is stopped meanwhile (then false).
bool Peer::pause(std::chrono::milliseconds gap) const
{
    pollfd stop = {stop_fd_, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(gap.count())) == 0;
}

int Peer::connections() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(connections_.size());
}

ConnectionRecord Peer::record(int connection) const
{
    // Returns a copy made under the lock, so the caller can read it while the connection's thread
    // goes on. An unknown index gives an empty record.
    std::lock_guard lock(mu_);
    if (connection < 0 || static_cast<std::size_t>(connection) >= connections_.size()) {
        return {};
    }
    return connections_[static_cast<std::size_t>(connection)]->record;
}

std::string Peer::received(int connection) const
{
    return record(connection).received;
}

bool Peer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    // The condition runs with mu_ held, so it reads connections_ directly and must not call
    // methods that lock, such as record(). It is checked before the first wait, and once more at
    // the limit.
    return changed_.wait_for(lock, limit, condition);
}

bool Peer::wait_for_connections(int count, std::chrono::milliseconds limit) const
{
    // Connections stay in the list after they end, so this counts all accepted so far; the one
    // with index 3 needs a count of 4.
    return wait_until([&] { return static_cast<int>(connections_.size()) >= count; }, limit);
}

bool Peer::wait_for_lines(int connection, std::size_t count, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            // A connection not accepted yet is waited for too. A negative index turns into a huge
            // one and so waits until the limit.
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.lines.size() >= count;
        },
        limit);
}

bool Peer::wait_for_client_close(int connection, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.client_closed;
        },
        limit);
}

bool Peer::wait_for_end(int connection, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.ended;
        },
        limit);
}

sockaddr_in refusing_address()
{
    // The port was free a moment ago and nothing listens on it: connect is refused.
    std::uint16_t port = 0;
    ::close(bound_loopback_socket(&port));
    return loopback(port);
}

FullBacklogListener::FullBacklogListener()
{
    listen_fd_ = bound_loopback_socket(&port_);
    // Backlog 0 holds one finished connection; with it taken, the kernel drops further SYNs.
    if (::listen(listen_fd_, 0) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("full backlog listener: listen failed");
    }
    const sockaddr_in target = address();
    // Each round adds a connection until one hangs. If none does within 16 rounds, full_ stays
    // false.
    for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (result == 0) {
            fillers_.push_back(fd);
            continue;
        }
        pollfd waiting = {fd, POLLOUT, 0};
        // errno is still the one from connect, so it has to be tested before poll runs.
        if (errno == EINPROGRESS && ::poll(&waiting, 1, 300) == 0) {
            full_ = true; // this one hangs: the queue is full
            ::close(fd);
            continue;
        }
        // This connect did not hang, so the descriptor is kept for the destructor to close and
        // another try follows.
        fillers_.push_back(fd);
    }
}

FullBacklogListener::~FullBacklogListener()
{
    for (int fd : fillers_) {
        ::close(fd);
    }
    ::close(listen_fd_);
}

sockaddr_in FullBacklogListener::address() const
{
    return loopback(port_);
}

} // namespace pop3
