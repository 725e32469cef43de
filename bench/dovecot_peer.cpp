// A Dovecot POP3 server on loopback for the benches, made the way the probe's tests make theirs:
// prints its port once it greets, and serves until its standard input is closed. With a
// certificate and its key (PEM files) it also serves POP3 over TLS, and prints that port on a
// second line. With BENCH_IMAP=1 it serves IMAP too and prints its port on the next line, then
// (with a certificate) the port of IMAP over TLS.
//
// Each line read from standard input asks for the logins so far, from the server's log:
// "logins N tls M refused R" (all logins, those over TLS, refused ones), on a line of its own.
//
//   BENCH_PASS=... [BENCH_IMAP=1] bench_dovecot USER [CERT KEY]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dovecot_server.h"

namespace {

// Dovecot logs each login as "<service>-login: Info: Login: user=<...>, ..., TLS..." on one line,
// and a refused one as "... (auth failed, ...)".
void print_logins(const pop3::DovecotServer& server)
{
    std::istringstream log(server.wait_for_log("", std::chrono::milliseconds(0)));
    int logins = 0;
    int tls = 0;
    int refused = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("Login: user=<") != std::string::npos) {
            ++logins;
            tls += line.find("TLS") != std::string::npos ? 1 : 0;
        } else if (line.find("auth failed") != std::string::npos) {
            ++refused;
        }
    }
    std::printf("logins %d tls %d refused %d\n", logins, tls, refused);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::getenv("BENCH_PASS") == nullptr) {
        std::fprintf(stderr, "usage: BENCH_PASS=... [BENCH_IMAP=1] bench_dovecot USER [CERT KEY]\n");
        return 2;
    }
    if (pop3::DovecotServer::binary().empty()) {
        std::fprintf(stderr, "bench_dovecot: Dovecot is not installed\n");
        return 3;
    }
    const char* imap_asked = std::getenv("BENCH_IMAP");
    const bool imap = imap_asked != nullptr && std::strcmp(imap_asked, "1") == 0;
    if (imap && !pop3::DovecotServer::imap_available()) {
        std::fprintf(stderr, "bench_dovecot: Dovecot's IMAP server is not installed\n");
        return 3;
    }
    const auto services = imap ? pop3::Services::pop3_and_imap : pop3::Services::pop3;
    const std::vector<std::string> messages = {"Subject: one\r\n\r\nfirst\r\n",
                                               "Subject: two\r\n\r\nsecond\r\n"};
    const bool tls = argc >= 4;
    pop3::DovecotServer server =
        tls ? pop3::DovecotServer(argv[1], std::getenv("BENCH_PASS"), messages, argv[2], argv[3],
                                  pop3::TlsVersions::modern, services)
            : pop3::DovecotServer(argv[1], std::getenv("BENCH_PASS"), messages, services);
    if (!server.ready()) {
        std::fprintf(stderr, "bench_dovecot: %s\n", server.problem().c_str());
        return 1;
    }
    std::printf("%d\n", ntohs(server.address().sin_port));
    if (tls) {
        std::printf("%d\n", ntohs(server.tls_address().sin_port));
    }
    if (imap) {
        std::printf("%d\n", ntohs(server.imap_address().sin_port));
        if (tls) {
            std::printf("%d\n", ntohs(server.imap_tls_address().sin_port));
        }
    }
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        print_logins(server);
    }
    return 0;
}
