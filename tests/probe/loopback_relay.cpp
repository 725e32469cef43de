#include "loopback_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "loopback.h"

namespace probe_test {

LoopbackRelay::LoopbackRelay(const sockaddr_in& target) : target_(target)
{
    listen_fd_ = pop3::bound_loopback_socket(&port_);
    if (::listen(listen_fd_, 4) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    }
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
    return pop3::loopback_address(port_);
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
