/*
 * Relays TCP connections on the loopback interface to a peer port and can keep chosen ones
 * waiting. One thread accepts, and each accepted connection gets its own thread, which waits first
 * if its index is held, then connects to the peer and copies bytes. The mutex guards the arrival
 * count and the two flags, with one condition variable announcing their changes, while a pipe
 * wakes the threads that sit in poll.
 */
#include "held_door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace screen {
namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

HeldDoor::HeldDoor(std::uint16_t peer_port, std::set<int> held)
    : peer_port_(peer_port), held_(std::move(held))
{
    if (pipe(stop_pipe_) != 0) {
        return;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, and getsockname writes the chosen one back into a.
    // If a step fails, port_ stays 0 and no thread starts.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HeldDoor::~HeldDoor()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (stop_pipe_[1] >= 0) {
        // Nobody reads this byte, so the pipe stays readable and one write ends the poll of the
        // acceptor and of every passage.
        const char c = 0;
        (void)!write(stop_pipe_[1], &c, 1);
    }
    // The acceptor goes first because it appends to passages_; the loop below needs that vector to
    // stay still.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    for (auto& t : passages_) {
        t.join();
    }
    for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

int HeldDoor::arrived() const
{
    std::lock_guard lock(mu_);
    return arrived_;
}

bool HeldDoor::wait_arrived(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
}

void HeldDoor::release()
{
    {
        std::lock_guard lock(mu_);
        released_ = true;
    }
    changed_.notify_all();
}

void HeldDoor::accept_loop()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        int index = 0;
        {
            std::lock_guard lock(mu_);
            // The value before the increment is the index: the first connection gets 0 and
            // arrived_ becomes 1.
            index = arrived_++;
        }
        changed_.notify_all();
        passages_.emplace_back([this, client, index] { pass(client, index); });
    }
}

// Waits at the door if held, then copies bytes both ways until either side closes.
void HeldDoor::pass(int client, int index)
{
    if (held_.count(index) != 0) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return released_ || stopping_; });
        if (stopping_) {
            close(client);
            return;
        }
    }
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(peer_port_);
    if (peer < 0 || connect(peer, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        if (peer >= 0) {
            close(peer);
        }
        return;
    }
    char buf[512];
    for (bool open = true; open;) {
        pollfd p[3] = {{client, POLLIN, 0}, {peer, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 3, -1) < 0 || (p[2].revents & POLLIN) != 0) {
            break;
        }
        for (int side = 0; side < 2 && open; ++side) {
            // Hang-ups and errors are reported without being asked for, so any event leads to the
            // read, whose 0 or -1 then ends the copying.
            if (p[side].revents == 0) {
                continue;
            }
            const ssize_t n = read(p[side].fd, buf, sizeof buf);
            // 1 - side is the opposite socket. MSG_NOSIGNAL turns a write to a closed socket into
            // an error return instead of a SIGPIPE that would end the test process.
            open = n > 0 && send(p[1 - side].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
    }
    close(client);
    close(peer);
}

} // namespace screen
