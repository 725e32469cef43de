// A scripted POP3 peer for the benches: one connection at a time, greeting, "+OK" to the user
// line, a count in the reply to the password, then it waits for the client to hang up. As
// little work per check as a server can do, so the figures show the client's cost.
//
//   bench_peer [connections]   prints its port, serves (forever by default), then exits
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool send_text(int fd, const char* text)
{
    return ::send(fd, text, std::strlen(text), MSG_NOSIGNAL) == static_cast<ssize_t>(std::strlen(text));
}

// Reads the client's bytes up to and including the next LF.
bool read_line(int fd)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) {
            return true;
        }
    }
}

void serve(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (send_text(fd, "+OK POP3 bench peer ready\r\n") && read_line(fd) && send_text(fd, "+OK\r\n") &&
        read_line(fd) && send_text(fd, "+OK alice has 2 messages (320 octets)\r\n")) {
        char rest[64];
        while (::recv(fd, rest, sizeof rest, 0) > 0) {
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    const long connections = argc > 1 ? std::atol(argv[1]) : -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("bench_peer");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (long served = 0; connections < 0 || served < connections; ++served) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
        }
    }
    ::close(listener);
    return 0;
}
