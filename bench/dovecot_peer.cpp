// A Dovecot POP3 server on loopback for the benches, made the way the probe's tests make theirs:
// prints its port once it greets, and serves until its standard input is closed. With a
// certificate and its key (PEM files) it also serves POP3 over TLS, and prints that port on a
// second line.
//
//   BENCH_PASS=... bench_dovecot USER [CERT KEY]
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dovecot_server.h"

int main(int argc, char** argv)
{
    if (argc < 2 || std::getenv("BENCH_PASS") == nullptr) {
        std::fprintf(stderr, "usage: BENCH_PASS=... bench_dovecot USER [CERT KEY]\n");
        return 2;
    }
    if (pop3::DovecotServer::binary().empty()) {
        std::fprintf(stderr, "bench_dovecot: Dovecot is not installed\n");
        return 3;
    }
    const std::vector<std::string> messages = {"Subject: one\r\n\r\nfirst\r\n",
                                               "Subject: two\r\n\r\nsecond\r\n"};
    const bool tls = argc >= 4;
    pop3::DovecotServer server =
        tls ? pop3::DovecotServer(argv[1], std::getenv("BENCH_PASS"), messages, argv[2], argv[3])
            : pop3::DovecotServer(argv[1], std::getenv("BENCH_PASS"), messages);
    if (!server.ready()) {
        std::fprintf(stderr, "bench_dovecot: %s\n", server.problem().c_str());
        return 1;
    }
    std::printf("%d\n", ntohs(server.address().sin_port));
    if (tls) {
        std::printf("%d\n", ntohs(server.tls_address().sin_port));
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
