// The start of TLS against servers that are not what a check hopes for, played by the scripted
// peer: one that answers in plain text, one that speaks only older TLS or refuses the hello;
// what the hello itself says of the host (SNI); a system without trusted authorities.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "loopback.h"
#include "mapped_file.h"
#include "pop3_peer.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

namespace {

using namespace std::chrono_literals;
using pop3::send_bytes;
using pop3::send_line;

class TlsStartTest : public ::testing::Test {
  protected:
    void SetUp() override { set_tls_module(YOTRA_TLS_MODULE); }

    // start_tls for `host` over a connection to the peer, which is closed afterwards. On a thread
    // of its own, as every check runs: the program's first thread never loads the TLS library,
    // and LeakSanitizer cannot follow the thread-local blocks it leaves there once unloaded.
    static TlsStart start_against(const pop3::Peer& peer, const std::string& host)
    {
        TlsStart start;
        std::thread([&] {
            const int sock = open_socket();
            EXPECT_GE(sock, 0);
            EXPECT_EQ(connect_to_server(sock, peer.address()), 0);
            start = start_tls(sock, host, "");
            end_tls(sock);
            close_socket(sock);
        }).join();
        return start;
    }
};

struct Answer {
    const char* name;
    std::string bytes; // the server's answer to the hello
    TlsStart::Result result;
    std::string reason;
};

void PrintTo(const Answer& a, std::ostream* os)
{
    *os << a.name;
}

std::string alert(unsigned char description)
{
    return std::string("\x15\x03\x03\x00\x02\x02", 6) + static_cast<char>(description);
}

// The ServerHello of a server that speaks TLS 1.1 at most, as one from before TLS 1.3 answers a
// hello that offers 1.2 and 1.3: its own highest version, 1.1.
std::string hello_of_tls_1_1()
{
    const std::string body =
        std::string("\x03\x02", 2) + std::string(32, '\x11') + std::string("\x00\x00\x2f\x00", 4);
    return std::string("\x16\x03\x02\x00", 4) + static_cast<char>(body.size() + 4) +
           std::string("\x02\x00\x00", 3) + static_cast<char>(body.size()) + body;
}

const std::string kNoCommonGround =
    "the server offers no TLS version or cipher in common: it may need TLS older than 1.2";

class TlsStartAnswer : public TlsStartTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(TlsStartAnswer, IsNamedInPlainWords)
{
    const Answer& a = GetParam();
    pop3::Peer peer({send_bytes(a.bytes)});
    const TlsStart start = start_against(peer, "localhost");
    EXPECT_EQ(start.result, a.result);
    EXPECT_EQ(start.reason, a.reason);
    // A start that failed leaves no session, and so nothing of the module.
    EXPECT_FALSE(probe_test::mapped("yotra-tls.so"));
    EXPECT_FALSE(probe_test::mapped("libgnutls"));
}

INSTANTIATE_TEST_SUITE_P(
    Probe, TlsStartAnswer,
    ::testing::Values(
        Answer{"pop3_greeting", "+OK Dovecot ready.\r\n", TlsStart::Result::not_tls, "+OK Dovecot ready."},
        Answer{"control_characters_left_out", "+OK \x01\x1b[2Jready\x7f\r\n", TlsStart::Result::not_tls,
               "+OK [2Jready"},
        Answer{"long_line_cut", "+OK " + std::string(100, 'x') + "\r\n", TlsStart::Result::not_tls,
               "+OK " + std::string(56, 'x') + "..."},
        // An HTTP server, or a client's own hello echoed: a record type TLS does not have.
        Answer{"http", "HTTP/1.1 400 Bad Request\r\n", TlsStart::Result::not_tls, "HTTP/1.1 400 Bad Request"},
        Answer{"alert_protocol_version", alert(70), TlsStart::Result::failed, kNoCommonGround},
        Answer{"alert_handshake_failure", alert(40), TlsStart::Result::failed, kNoCommonGround},
        Answer{"alert_insufficient_security", alert(71), TlsStart::Result::failed, kNoCommonGround},
        Answer{"hello_of_tls_1_1", hello_of_tls_1_1(), TlsStart::Result::failed, kNoCommonGround},
        // Any other alert is named, and not taken for a mismatch.
        Answer{"alert_internal_error", alert(80), TlsStart::Result::failed,
               "the server ended the handshake (Internal error)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server_name of a ClientHello (RFC 6066), if it has one; a fatal failure when the bytes are
// no ClientHello.
std::optional<std::string> server_name(const std::string& hello)
{
    std::size_t at = 0;
    auto byte = [&]() -> std::size_t {
        return at < hello.size() ? static_cast<unsigned char>(hello[at++]) : 0;
    };
    auto number = [&](int size) {
        std::size_t n = 0;
        for (int i = 0; i < size; ++i) {
            n = n * 256 + byte();
        }
        return n;
    };
    EXPECT_EQ(byte(), 22u) << "not a handshake record";
    at += 4;                                      // version, length
    EXPECT_EQ(byte(), 1u) << "not a ClientHello"; // type
    at += 3 + 2 + 32;                             // length, version, random
    at += number(1);                              // session id
    at += number(2);                              // cipher suites
    at += number(1);                              // compression methods
    const std::size_t end = at + number(2);
    while (at + 4 <= end && at + 4 <= hello.size()) {
        const std::size_t type = number(2);
        const std::size_t size = number(2);
        if (type != 0) {
            at += size;
            continue;
        }
        number(2); // the list's length
        EXPECT_EQ(byte(), 0u) << "not a host name";
        const std::size_t length = number(2);
        return hello.substr(at, length);
    }
    return std::nullopt;
}

struct Sni {
    const char* name;
    std::string host;
    std::optional<std::string> sent;
};

void PrintTo(const Sni& s, std::ostream* os)
{
    *os << s.name;
}

class TlsStartHello : public TlsStartTest, public ::testing::WithParamInterface<Sni> {};

TEST_P(TlsStartHello, NamesTheServerOnlyByANameWithoutTheTrailingDot)
{
    const Sni& s = GetParam();
    pop3::Peer peer({send_bytes(alert(40))});
    EXPECT_EQ(start_against(peer, s.host).result, TlsStart::Result::failed);
    ASSERT_TRUE(peer.wait_for_client_close(0));
    const std::string hello = peer.received(0);
    ASSERT_GT(hello.size(), 5u) << "no hello was sent";
    EXPECT_EQ(server_name(hello), s.sent);
}

INSTANTIATE_TEST_SUITE_P(Probe, TlsStartHello,
                         ::testing::Values(Sni{"name", "pop.example.org", "pop.example.org"},
                                           Sni{"name_with_a_trailing_dot", "pop.example.org.",
                                               "pop.example.org"},
                                           Sni{"ipv4_address", "127.0.0.1", std::nullopt},
                                           Sni{"ipv6_address", "::1", std::nullopt},
                                           Sni{"ipv6_address_in_full", "0:0:0:0:0:0:0:1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The system's trust store as Debian's ca-certificates installs it, the file GnuTLS reads.
constexpr const char* kSystemTrust = "/etc/ssl/certs/ca-certificates.crt";

// start_tls in a child process that sees an empty file in place of the system's trust store (a
// mount namespace of its own): the result and the reason, or nullopt when the system allows no
// such namespace here. The child of a fork may take no lock another thread held at the fork
// (the allocator's), so the server is a listener without a thread: the kernel completes the
// connection from its backlog.
std::optional<std::pair<TlsStart::Result, std::string>> start_without_system_trust(const sockaddr_in& server)
{
    char empty[] = "/tmp/yotra-no-trust.XXXXXX";
    const int empty_fd = ::mkstemp(empty);
    int report[2];
    if (empty_fd < 0 || ::pipe(report) != 0) {
        ADD_FAILURE() << "no temporary file or pipe";
        return std::nullopt;
    }
    ::close(empty_fd);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // As root a mount namespace alone; otherwise one of a user namespace of its own.
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(empty, kSystemTrust, nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(2);
        }
        const int sock = open_socket();
        if (connect_to_server(sock, server) != 0) {
            ::_exit(3);
        }
        const TlsStart start = start_tls(sock, "localhost", "");
        const std::string said = std::to_string(static_cast<int>(start.result)) + " " + start.reason;
        [[maybe_unused]] const ssize_t written = ::write(report[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(empty);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        return std::nullopt;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
    const auto blank = said.find(' ');
    if (blank == std::string::npos) {
        ADD_FAILURE() << "no report from the child";
        return std::nullopt;
    }
    return std::make_pair(static_cast<TlsStart::Result>(std::stoi(said.substr(0, blank))),
                          said.substr(blank + 1));
}

TEST_F(TlsStartTest, WithoutTheSystemsAuthoritiesSaysToInstallThem)
{
    std::uint16_t port = 0;
    const int listener = pop3::bound_loopback_socket(&port);
    ASSERT_EQ(::listen(listener, 4), 0);
    const auto start = start_without_system_trust(pop3::loopback_address(port));
    if (!start) {
        ::close(listener);
        GTEST_SKIP() << "this system allows no mount namespace to hide its trust store in";
    }
    EXPECT_EQ(start->first, TlsStart::Result::failed);
    EXPECT_EQ(start->second, "no trusted authorities on this system: install ca-certificates");
    // Nothing was sent: without authorities no server could be trusted. The child has ended, so
    // its connection waits in the backlog, closed.
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    char byte = 0;
    EXPECT_EQ(::read(connection, &byte, 1), 0) << "the client sent something";
    ::close(connection);
    ::close(listener);
}

} // namespace
