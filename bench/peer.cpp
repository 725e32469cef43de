// A scripted POP3 peer for the benches: one connection at a time, greeting, "+OK" to the user
// line, a count in the reply to the password, then it waits for the client to hang up. As
// little work per check as a server can do, so the figures show the client's cost.
//
//   bench_peer [connections]   prints its port, serves (forever by default), then exits
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pop3_script.h"

namespace {

// The whole conversation; then the player waits for the client to hang up.
const pop3::Script kCheck = {pop3::send_line("+OK POP3 bench peer ready"), pop3::expect_line(),
                             pop3::send_line("+OK"), pop3::expect_line(),
                             pop3::send_line("+OK alice has 2 messages (320 octets)")};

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
            pop3::Observer nobody;
            pop3::play(fd, kCheck, nobody);
        }
    }
    ::close(listener);
    return 0;
}
