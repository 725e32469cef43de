// The floor: the least a client can do for the same exchange. Blocking socket, whole reads into
// a buffer, no threads, no window: connect, greeting, user line, password line, the reply with
// the count, close. Prints the time of one whole check over many.
//
//   bench_minimal_client PORT CHECKS USER   (the password comes from BENCH_PASS)
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "timing.h"

namespace {

// Reads one line (up to LF) into `line`; bytes behind it in the same read are kept for the next.
bool read_line(int fd, std::string& pending, std::string& line)
{
    for (;;) {
        const std::size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            return true;
        }
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// One check; the count (0 when the server states none), or -1 when the login failed.
int check(const sockaddr_in& server, const std::string& user_line, const std::string& pass_line)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    std::string pending;
    std::string line;
    int count = -1;
    if (read_line(fd, pending, line) && line.compare(0, 3, "+OK") == 0 &&
        ::send(fd, user_line.data(), user_line.size(), MSG_NOSIGNAL) > 0 && read_line(fd, pending, line) &&
        ::send(fd, pass_line.data(), pass_line.size(), MSG_NOSIGNAL) > 0 && read_line(fd, pending, line) &&
        line.compare(0, 3, "+OK") == 0) {
        // A server may log in without stating a count (Dovecot says "+OK Logged in.").
        const std::size_t has = line.find("has ");
        const std::size_t digit = has == std::string::npos ? has : line.find_first_of("0123456789", has);
        count = digit == std::string::npos ? 0 : std::atoi(line.c_str() + digit);
    }
    ::close(fd);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::getenv("BENCH_PASS") == nullptr) {
        std::fprintf(stderr, "usage: BENCH_PASS=... bench_minimal_client PORT CHECKS USER\n");
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int checks = std::atoi(argv[2]);
    const std::string user_line = std::string("user ") + argv[3] + "\r\n";
    const std::string pass_line = std::string("pass ") + std::getenv("BENCH_PASS") + "\r\n";

    std::vector<double> times;
    for (int i = 0; i < checks; ++i) {
        const auto start = bench::Clock::now();
        const int count = check(server, user_line, pass_line);
        times.push_back(bench::microseconds(bench::Clock::now() - start));
        if (count < 0) {
            std::fprintf(stderr, "bench_minimal_client: check %d failed\n", i);
            return 1;
        }
    }
    bench::print_times("minimal_client", times);
    return 0;
}
