/*
 * Builds the acts of a script and plays them to whoever connects. One thread polls the listening
 * socket together with an eventfd; each accepted connection gets a thread that walks the shared,
 * unchanging list of acts with blocking socket calls. Descriptors and threads are listed under
 * mu_, the counters are atomics. stop() ends it in a fixed order: the acceptor first, then a
 * shutdown that wakes the blocked connections, then the joins.
 */
#include "hostile_peer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "eventually.h"

namespace hostile {

Act send(const std::string& bytes)
{
    return {Act::Kind::Send, bytes};
}

// `size` is the step of the loop that cuts the bytes up, so it must be at least 1.
Act segments(const std::string& bytes, std::size_t size)
{
    return {Act::Kind::Segments, bytes, size};
}

Act expect_line()
{
    return {Act::Kind::ExpectLine, {}};
}

Act flood(const std::string& bytes)
{
    return {Act::Kind::Flood, bytes};
}

Act reset()
{
    return {Act::Kind::Reset, {}};
}

Act close_connection()
{
    return {Act::Kind::Close, {}};
}

Act nth_byte_then_close(const std::string& bytes)
{
    return {Act::Kind::Nth, bytes};
}

HostilePeer::HostilePeer(std::vector<Act> acts) : acts_(std::move(acts))
{
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // thread starts last because it uses both descriptors.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HostilePeer::~HostilePeer()
{
    stop();
}

bool HostilePeer::wait_for_connections(int count, std::chrono::milliseconds limit) const
{
    return eventually([&] { return accepted_ >= count; }, limit);
}

void HostilePeer::stop()
{
    if (stopped_.exchange(true)) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    // With the acceptor gone, no descriptor or thread can be added behind the sweep below.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        // Wakes every connection thread out of its blocking call.
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // The threads are moved out so that the joins run without mu_, which each of them needs to
        // finish.
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void HostilePeer::accept_loop()
{
    for (int index = 0;; ++index) {
        // Set up afresh each round, so revents is 0 after an interrupted poll and the round is
        // repeated with the same index.
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            --index;
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            --index;
            continue;
        }
        ++accepted_;
        // Held until descriptor and thread are both listed, so play() finds its descriptor when it
        // removes it.
        std::lock_guard lock(mu_);
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd, index] { play(fd, index); });
    }
}

bool HostilePeer::send_all(int fd, const char* bytes, std::size_t count)
{
    while (count > 0 && !stopping()) {
        // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent_ += static_cast<std::uint64_t>(n);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return count == 0;
}

bool HostilePeer::read_line(int fd)
{
    char c = 0;
    while (c != '\n') {
        // One byte at a time, so nothing behind the LF is taken from the next ExpectLine.
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
    }
    return true;
}

void HostilePeer::wait_for_client(int fd)
{
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
    }
}

void HostilePeer::play(int fd, int index)
{
    // Without TCP_NODELAY small writes could be merged while an acknowledgement is outstanding.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool client_there = true;
    bool closed = false;
    for (const Act& act : acts_) {
        if (!client_there || stopping()) {
            break;
        }
        switch (act.kind) {
        case Act::Kind::Send:
            client_there = send_all(fd, act.bytes.data(), act.bytes.size());
            break;
        case Act::Kind::Segments:
            for (std::size_t at = 0; client_there && at < act.bytes.size(); at += act.size) {
                client_there = send_all(fd, act.bytes.data() + at, std::min(act.size, act.bytes.size() - at));
                // Time for the segment to leave before the next one is written.
                std::this_thread::sleep_for(200us);
            }
            break;
        case Act::Kind::ExpectLine:
            client_there = read_line(fd);
            break;
        case Act::Kind::Flood:
            while (client_there && !stopping()) {
                client_there = send_all(fd, act.bytes.data(), act.bytes.size());
            }
            break;
        case Act::Kind::Reset: {
            // Linger time 0 makes the close at the end of play() send a reset.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            closed = true;
            break;
        }
        case Act::Kind::Close:
            closed = true;
            break;
        case Act::Kind::Nth:
            if (static_cast<std::size_t>(index) < act.bytes.size()) {
                send_all(fd, act.bytes.data() + index, 1);
            }
            closed = true;
            break;
        }
        // The breaks above leave only the switch; this one leaves the list of acts.
        if (closed) {
            break;
        }
    }
    if (!closed && client_there) {
        wait_for_client(fd);
    }
    if (!client_there || !closed) {
        ++client_closes_;
    }
    // Removing and closing under one lock keeps stop() from shutting down a number already reused.
    std::lock_guard lock(mu_);
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    ::close(fd);
}

} // namespace hostile
