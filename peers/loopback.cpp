/*
 * Makes the loopback sockets that the test peers stand on, and reads the kernel's table of TCP
 * sockets to tell what state a port is in. Listeners are bound to port 0, so the kernel picks a
 * free port, which is read back afterwards. The acceptor's thread polls its listener beside an
 * eventfd; one write to that ends the thread, and as nothing here reads it back, it stays readable
 * for other waiters too. The full backlog listener connects to itself and watches the table until
 * that connection sits in its queue.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace pop3 {

namespace {

// The queue field ("tx:rx", hexadecimal) of the first line of /proc/net/tcp whose address
// (local or remote, by `local`) has this port and whose state is `state`; false when none.
bool tcp_socket(std::uint16_t port, bool local, const char* state, std::string* queues)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the heading
    // The table writes ports as four uppercase hexadecimal digits: 110 is looked for as "006E".
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, st, q;
        // A row such as "0: 0100007F:1F90 00000000:0000 0A 00000000:00000001" gives st "0A" and q
        // "00000000:00000001"; the port is compared, the address is not.
        fields >> slot >> local_address >> remote_address >> st >> q;
        const std::string& address = local ? local_address : remote_address;
        const auto colon = address.find(':');
        if (colon != std::string::npos && address.substr(colon + 1) == wanted && st == state) {
            if (queues != nullptr) {
                *queues = q;
            }
            return true;
        }
    }
    return false;
}

} // namespace

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int bound_loopback_socket(std::uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("loopback socket: socket failed");
    }
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback socket: bind to 127.0.0.1 failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

LoopbackAcceptor::LoopbackAcceptor(const char* who)
{
    listen_fd_ = bound_loopback_socket(&port_);
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the listener itself.
    if (::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error(std::string(who) + ": listen failed");
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        ::close(listen_fd_);
        throw std::runtime_error(std::string(who) + ": eventfd failed");
    }
}

LoopbackAcceptor::~LoopbackAcceptor()
{
    stop();
    close();
}

void LoopbackAcceptor::start(std::function<void(int fd)> take)
{
    thread_ = std::thread([this, take = std::move(take)] {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // The stop is looked at before the listener, so a connection that arrives together
            // with it is not accepted.
            if (ready <= 0 || fds[1].revents != 0) {
                return;
            }
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                take(fd);
            }
        }
    });
}

void LoopbackAcceptor::stop()
{
    if (stop_fd_ >= 0) {
        // An eventfd takes an eight-byte integer and adds it to its counter, so a repeated stop
        // only raises the counter.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LoopbackAcceptor::close()
{
    // The thread polls both descriptors, so it must have ended before they are closed and their
    // numbers can be reused.
    stop();
    for (int* fd : {&listen_fd_, &stop_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

sockaddr_in refusing_address()
{
    // The port was free a moment ago and nothing listens on it: connect is refused.
    std::uint16_t port = 0;
    ::close(bound_loopback_socket(&port));
    return loopback_address(port);
}

FullBacklogListener::FullBacklogListener()
{
    listen_fd_ = bound_loopback_socket(&port_);
    // With a backlog of 0 the queue is full once it holds one connection; from then on the
    // kernel drops every connection request (SYN) to this port.
    if (::listen(listen_fd_, 0) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("full backlog listener: listen failed");
    }
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler_ < 0) {
        // full_ stays false and nothing is thrown: callers learn of it from full().
        return;
    }
    const sockaddr_in target = address();
    if (::connect(filler_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        return;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!full_ && std::chrono::steady_clock::now() < limit) {
        // A lookup that finds no listener gives -1, which counts as not full yet.
        full_ = accept_queue_length(port_) >= 1;
        if (!full_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

FullBacklogListener::~FullBacklogListener()
{
    if (filler_ >= 0) {
        ::close(filler_);
    }
    ::close(listen_fd_);
}

sockaddr_in FullBacklogListener::address() const
{
    return loopback_address(port_);
}

bool connecting_to(std::uint16_t port)
{
    // The connecting socket has this port as its remote one, hence local is false.
    return tcp_socket(port, false, "02", nullptr); // SYN_SENT
}

int accept_queue_length(std::uint16_t port)
{
    std::string queues;
    if (!tcp_socket(port, true, "0A", &queues)) { // LISTEN
        return -1;
    }
    // For a listening socket the receive queue counts the connections not yet accepted.
    const auto split = queues.find(':');
    if (split == std::string::npos) {
        return -1;
    }
    // "00000000:00000001" gives 1: the part behind the colon, read as hexadecimal.
    return static_cast<int>(std::stoul(queues.substr(split + 1), nullptr, 16));
}

} // namespace pop3
