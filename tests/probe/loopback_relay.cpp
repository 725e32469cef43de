#include "loopback_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace probe_test {

LoopbackRelay::LoopbackRelay(const sockaddr_in& target) : target_(target)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

LoopbackRelay::~LoopbackRelay()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
}

sockaddr_in LoopbackRelay::address() const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string LoopbackRelay::client_bytes() const
{
    std::lock_guard lock(mu_);
    return client_bytes_;
}

bool LoopbackRelay::wait_for_client_close(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [this] { return client_closed_; });
}

bool LoopbackRelay::wait_for_bytes(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return client_bytes_.size() >= count; });
}

void LoopbackRelay::run()
{
    pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || waiting[1].revents != 0) {
        return;
    }
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
        ::close(client);
        ::close(server);
        return;
    }
    char chunk[1024];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                std::lock_guard lock(mu_);
                client_closed_ = true;
                changed_.notify_all();
                break;
            }
            {
                std::lock_guard lock(mu_);
                client_bytes_.append(chunk, static_cast<std::size_t>(got));
                changed_.notify_all();
            }
            ::send(server, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
        if (fds[1].revents != 0) {
            const ssize_t got = ::recv(server, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break; // the server closed: so does the relay, towards the client
            }
            ::send(client, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
    }
    ::close(client);
    ::close(server);
}

} // namespace probe_test
