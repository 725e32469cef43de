#include "probe/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pm/dos.h"
#include "probe/endable_wait.h"

namespace {

// The calling thread's bound on every wait (set_wait_deadline); 0: none.
thread_local std::uint64_t wait_deadline = 0;

// Blocks until the socket is ready for `events`. False when the thread was killed meanwhile,
// its deadline passed or the wait itself failed.
bool wait_for(int sock, short events)
{
    pollfd fd{sock, events, 0};
    // Errors and hang-ups count as ready: the call that follows reports them.
    return wait_endable(&fd, 1, wait_deadline) == Waited::ready;
}

bool would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The run's byte channel, when one was laid over its socket (TLS): one run per thread.
thread_local int channel_sock = -1;
thread_local std::unique_ptr<ByteChannel> channel;

// The run's read-ahead on its socket, when its conversation asked for one: bytes[begin, end)
// are read from the socket and not yet handed out.
struct ReadAhead {
    int sock = -1;
    std::unique_ptr<char[]> bytes;
    std::size_t begin = 0;
    std::size_t end = 0;
};
thread_local ReadAhead ahead;

bool reads_ahead(int sock)
{
    return sock >= 0 && ahead.sock == sock;
}

} // namespace

void start_read_ahead(int sock)
{
    if (ahead.bytes == nullptr) {
        ahead.bytes = std::make_unique<char[]>(kReadAhead);
    }
    ahead.sock = sock;
    ahead.begin = ahead.end = 0;
}

std::string read_ahead_held(int sock)
{
    if (!reads_ahead(sock)) {
        return {};
    }
    return std::string(ahead.bytes.get() + ahead.begin, ahead.end - ahead.begin);
}

void attach_channel(int sock, std::unique_ptr<ByteChannel> over)
{
    channel.reset();
    channel_sock = over != nullptr ? sock : -1;
    channel = std::move(over);
}

void end_channel(int sock)
{
    if (channel != nullptr && sock == channel_sock) {
        // Out of the way before it goes: its close may still write through the raw socket.
        std::unique_ptr<ByteChannel> ending = std::move(channel);
        channel_sock = -1;
        ending.reset();
    }
}

long read_some(int sock, void* buffer, std::size_t count)
{
    for (;;) {
        // A killed run reads no further, even from a server that keeps sending.
        if (DosQueryKilled()) {
            return -1;
        }
        // The bytes are usually there already: poll only when they are not.
        const ssize_t got = ::read(sock, buffer, count);
        if (got >= 0) {
            return got;
        }
        if (!would_block() || !wait_for(sock, POLLIN)) {
            return -1;
        }
    }
}

long send_some(int sock, const void* bytes, std::size_t count)
{
    for (;;) {
        if (DosQueryKilled()) {
            return -1;
        }
        // MSG_NOSIGNAL: a server that has closed the connection must not end the program.
        // MSG_DONTWAIT: a full send buffer is waited for in poll, where a kill can end it.
        const ssize_t sent = ::send(sock, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return sent;
        }
        if (!would_block() || !wait_for(sock, POLLOUT)) {
            return -1;
        }
    }
}

int open_socket()
{
    // Non-blocking, so that every wait is a poll that also watches the kill descriptor.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int connect_to_server(int sock, const sockaddr_in& address)
{
    // The socket interface takes family 0 (a stored address that was refused at setup) as
    // "dissolve the association" and reports success; only an IPv4 address is a server.
    if (address.sin_family != AF_INET) {
        return -1;
    }
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return -1;
    }
    if (!wait_for(sock, POLLOUT)) {
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return -1;
    }
    return 0;
}

int read_byte(int sock, char* place)
{
    if (channel != nullptr && sock == channel_sock) {
        return channel->read_byte(place);
    }
    if (reads_ahead(sock)) {
        // A killed run takes no further byte, not even one read before the kill.
        if (DosQueryKilled()) {
            return -1;
        }
        if (ahead.begin == ahead.end) {
            const long got = read_some(sock, ahead.bytes.get(), kReadAhead);
            if (got <= 0) {
                return static_cast<int>(got);
            }
            ahead.begin = 0;
            ahead.end = static_cast<std::size_t>(got);
        }
        *place = ahead.bytes[ahead.begin++];
        return 1;
    }
    return static_cast<int>(read_some(sock, place, 1));
}

void write_bytes(int sock, const char* bytes, std::size_t count)
{
    if (channel != nullptr && sock == channel_sock) {
        channel->write_bytes(bytes, count);
        return;
    }
    while (count > 0) {
        const long sent = send_some(sock, bytes, count);
        if (sent <= 0) {
            return;
        }
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

void close_socket(int sock)
{
    if (reads_ahead(sock)) {
        // The number may name the next connection: nothing of this one may reach it.
        ahead.sock = -1;
        ahead.begin = ahead.end = 0;
    }
    if (sock >= 0) {
        ::close(sock);
    }
}

void set_wait_deadline(std::uint64_t deadline_ms)
{
    wait_deadline = deadline_ms;
}

Readiness wait_readable(int sock, int wake_fd, int timeout_ms)
{
    const bool held = (sock >= 0 && sock == channel_sock && channel != nullptr && channel->pending()) ||
                      (reads_ahead(sock) && ahead.begin != ahead.end);
    if (held) {
        return DosQueryKilled() ? Readiness::ended : Readiness::ready;
    }
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {sock, POLLIN, 0}};
    const std::uint64_t end = timeout_ms >= 0 ? monotonic_ms() + static_cast<std::uint64_t>(timeout_ms) : 0;
    switch (wait_endable(fds, 2, timeout_ms == 0 ? monotonic_ms() : end)) {
    case Waited::ready:
        return fds[0].revents != 0 ? Readiness::woken : Readiness::ready;
    case Waited::timed_out:
        return Readiness::timed_out;
    case Waited::ended:
        break;
    }
    return Readiness::ended;
}

bool set_keepalive(int sock, int idle_s, int interval_s, int count)
{
    const int on = 1;
    // Unacknowledged data (a renewal sent into a dead connection) is given up on as soon.
    const unsigned user_timeout_ms = static_cast<unsigned>(idle_s + interval_s * count) * 1000u;
    return ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
           ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
           ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
           ::setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms) == 0;
}
