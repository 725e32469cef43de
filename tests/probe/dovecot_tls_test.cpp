// The conversation of today's servers against Dovecot with TLS on (implicit and STLS), with
// certificates from an authority made by the test and trusted through the connection file's
// cafile only. Needs Dovecot and the openssl command.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "dovecot_bases.h"
#include "mapped_file.h"
#include "nolp.h"
#include "probe/socket.h"
#include "probe/tls_session.h"
#include "probe_fixture.h"
#include "test_ca.h"

namespace probe_test {
namespace {

using pop3::TlsVersions;

class DovecotTls : public CertifiedDovecotTest {
  protected:
    // Starts Dovecot with the certificate `leaf` and points the run at it through a relay, over
    // `security`, for `host`.
    void start(Leaf leaf, Security security, const std::string& host = "localhost",
               TlsVersions versions = TlsVersions::modern)
    {
        const CertificatePair pair = authority_->pair(leaf);
        start_server(pair.cert, pair.key, versions);
        ASSERT_FALSE(HasFatalFailure());
        relay_to(security == Security::tls ? server_->tls_address() : server_->address());
        set_account(relay_->address(), 1, 1);
        account_record.present = true;
        account_record.user = kUser;
        account_record.host = host;
        account_record.security = security;
        account_record.cafile = authority_->cafile();
    }

    // The password never crosses the wire in the clear. The run has returned, so its bytes are
    // all out; the relay stops at whichever side closes first.
    void expect_password_hidden()
    {
        EXPECT_EQ(relay_->client_bytes().find(kPass), std::string::npos)
            << "the password went out in the clear";
    }

    // The server logged the end of the run's TLS connection, and no login at all.
    void expect_no_login()
    {
        const std::string log = server_->wait_for_log("TLS handshaking", 10s);
        ASSERT_NE(log, "") << "the server did not log the end of the connection";
        EXPECT_EQ(log.find("Login: "), std::string::npos) << "a login reached the server:\n" << log;
    }
};

struct Counted {
    const char* name;
    Security security;
    TlsVersions versions;
    const char* version; // as the server logs it
};

void PrintTo(const Counted& c, std::ostream* os)
{
    *os << c.name;
}

class DovecotTlsCount : public DovecotTls, public ::testing::WithParamInterface<Counted> {};

TEST_P(DovecotTlsCount, CountsTheThreeMessagesThroughStatAndLogsOutCleanly)
{
    const Counted& c = GetParam();
    start(Leaf::localhost, c.security, "localhost", c.versions);
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status(" 3", "mails", ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
    EXPECT_FALSE(mapped("libgnutls")) << "GnuTLS stayed after the check";
    expect_password_hidden();
    if (c.security == Security::starttls) {
        const std::string wire = relay_->client_bytes();
        EXPECT_EQ(wire.compare(0, 6, "STLS\r\n"), 0) << "STLS is not the first and only line in the clear";
    }
    // Logged in over TLS of the version asked for, logged out with QUIT (Dovecot writes the
    // logout line only then), and not a message read or deleted.
    const std::string log = server_->wait_for_log("session top=", 10s);
    ASSERT_NE(log, "") << "the server did not end the session";
    EXPECT_NE(log.find("Login: user=<alice>"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(", TLS, ") + c.version + " with cipher"), std::string::npos) << log;
    EXPECT_NE(log.find("Logged out session top=0 retr=0 del=0"), std::string::npos) << log;
    expect_mailbox_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Probe, DovecotTlsCount,
    ::testing::Values(Counted{"tls_1_2", Security::tls, TlsVersions::only_1_2, "TLSv1.2"},
                      Counted{"tls_1_3_only", Security::tls, TlsVersions::only_1_3, "TLSv1.3"},
                      Counted{"stls_1_2", Security::starttls, TlsVersions::only_1_2, "TLSv1.2"},
                      Counted{"stls_1_3_only", Security::starttls, TlsVersions::only_1_3, "TLSv1.3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DovecotTls, HostGivenAsAnAddressCountsAgainstTheCertificatesIpEntry)
{
    start(Leaf::address, Security::tls, "127.0.0.1");
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status(" 3", "mails", ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
}

// A fully qualified name ends in a dot that no certificate holds.
TEST_F(DovecotTls, NameWithATrailingDotMatchesTheCertificatesName)
{
    start(Leaf::localhost, Security::tls);
    const int sock = open_socket();
    ASSERT_GE(sock, 0);
    ASSERT_EQ(connect_to_server(sock, server_->tls_address()), 0);
    const TlsStart start = start_tls(sock, "localhost.", authority_->cafile());
    EXPECT_EQ(start.result, TlsStart::Result::secured) << start.reason;
    end_tls(sock);
    close_socket(sock);
}

// GnuTLS is mapped while a session is open, and goes with the last one.
TEST_F(DovecotTls, ModuleIsUnloadedWhenTheLastSessionEnds)
{
    start(Leaf::localhost, Security::tls);
    int socks[2] = {open_socket(), open_socket()};
    for (const int sock : socks) {
        ASSERT_GE(sock, 0);
        ASSERT_EQ(connect_to_server(sock, server_->tls_address()), 0);
    }
    EXPECT_FALSE(mapped("libgnutls"));
    // One session per thread, as each run has its own.
    TlsStart second;
    ASSERT_EQ(start_tls(socks[0], "localhost", authority_->cafile()).result, TlsStart::Result::secured);
    std::thread other([&] {
        second = start_tls(socks[1], "localhost", authority_->cafile());
        end_tls(socks[1]);
    });
    other.join();
    EXPECT_EQ(second.result, TlsStart::Result::secured) << second.reason;
    EXPECT_TRUE(mapped("yotra-tls.so")) << "the other session's end took the module from this one";
    EXPECT_TRUE(mapped("libgnutls"));
    end_tls(socks[0]);
    EXPECT_FALSE(mapped("yotra-tls.so"));
    EXPECT_FALSE(mapped("libgnutls"));
    for (const int sock : socks) {
        close_socket(sock);
    }
}

TEST_F(DovecotTls, WrongPasswordIsTriedExactlyOnce)
{
    start(Leaf::localhost, Security::tls);
    std::strcpy(pass, "wr0ng");
    ASSERT_TRUE(run_probe(20s));
    expect_status("server", "refused", ID_BMP_NEUTRAL);
    EXPECT_EQ(msg_copy(), "Login refused:\n-ERR [AUTH] Authentication failed.");
    const std::string log = server_->wait_for_log("auth failed", 10s);
    ASSERT_NE(log, "") << "the server did not log the failed login";
    EXPECT_NE(log.find("auth failed, 1 attempts"), std::string::npos) << log;
}

// OpenSSL 3 limited to TLS 1.1 closes the connection at the hello, without an alert.
TEST_F(DovecotTls, ServerOfTlsOlderThan1_2IsNamedAsSuchBeforeTheLogin)
{
    start(Leaf::localhost, Security::tls, "localhost", TlsVersions::before_1_2);
    ASSERT_TRUE(run_probe(20s));
    expect_status("Net", "down", ID_BMP_FAULT);
    const std::string message = msg_copy();
    EXPECT_TRUE(message.ends_with(
        ": the server closed the connection at the TLS hello: it may need TLS older than 1.2"))
        << message;
    expect_password_hidden();
    expect_no_login();
}

// Places in the process's writable memory that hold `secret`, which is kept masked.
int copies_in_memory(const std::string& secret)
{
    return probe_test::copies_in_memory(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
}

class DovecotTlsMemory : public DovecotTls, public ::testing::WithParamInterface<TlsVersions> {};

// GnuTLS encrypts what is sent without keeping the plain text; once the session has ended no
// byte of the password line is anywhere in the process.
TEST_P(DovecotTlsMemory, KeepsNoCopyOfTheSentPasswordOnceTheSessionEnds)
{
#ifdef YOTRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
    start(Leaf::localhost, Security::tls, "localhost", GetParam());
    std::string hidden(24, '\0');
    std::srand(static_cast<unsigned>(::getpid()));
    for (char& c : hidden) {
        c = static_cast<char>(('a' + std::rand() % 26) ^ kSecretMask);
    }
    {
        // The search finds what is there.
        std::vector<char> planted(hidden.size());
        for (std::size_t i = 0; i < hidden.size(); ++i) {
            planted[i] = static_cast<char>(hidden[i] ^ kSecretMask);
        }
        ASSERT_GE(copies_in_memory(hidden), 1);
        explicit_bzero(planted.data(), planted.size());
    }
    const int sock = open_socket();
    ASSERT_GE(sock, 0);
    ASSERT_EQ(connect_to_server(sock, server_->tls_address()), 0);
    const TlsStart start = start_tls(sock, "localhost", authority_->cafile());
    ASSERT_EQ(start.result, TlsStart::Result::secured) << start.reason;
    char line[40] = "PASS ";
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        line[5 + i] = static_cast<char>(hidden[i] ^ kSecretMask);
    }
    std::memcpy(line + 5 + hidden.size(), "\r\n", 2);
    write_bytes(sock, line, 5 + hidden.size() + 2);
    explicit_bzero(line, sizeof line);
    // The server's answer: the line went through the session.
    char byte = 0;
    while (read_byte(sock, &byte) == 1 && byte != '\n') {
    }
    end_tls(sock);
    close_socket(sock);
    EXPECT_EQ(copies_in_memory(hidden), 0) << "the password stayed in memory";
}

INSTANTIATE_TEST_SUITE_P(Probe, DovecotTlsMemory,
                         ::testing::Values(TlsVersions::only_1_2, TlsVersions::only_1_3),
                         [](const auto& info) {
                             return std::string(info.param == TlsVersions::only_1_2 ? "tls_1_2" : "tls_1_3");
                         });

struct BadCertificate {
    const char* name;
    Leaf leaf;
    const char* host;
    std::string reason; // the whole of it
};

void PrintTo(const BadCertificate& b, std::ostream* os)
{
    *os << b.name;
}

class DovecotBadCertificate : public DovecotTls, public ::testing::WithParamInterface<BadCertificate> {};

TEST_P(DovecotBadCertificate, IsRefusedWithItsOwnReasonBeforeAByteOfTheLogin)
{
    const BadCertificate& b = GetParam();
    start(b.leaf, Security::tls, b.host);
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status("Net", "down", ID_BMP_FAULT);
    const std::string message = msg_copy();
    EXPECT_EQ(message.rfind(std::string("Certificate of ") + b.host + " refused: ", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(": " + b.reason)) << message;
    expect_password_hidden();
    expect_no_login();
}

INSTANTIATE_TEST_SUITE_P(
    Probe, DovecotBadCertificate,
    ::testing::Values(
        BadCertificate{"issued_for_another_name", Leaf::other_name, "localhost", "not valid for localhost"},
        BadCertificate{"expired", Leaf::expired, "localhost", std::string("expired on ") + kExpiredOn},
        BadCertificate{"not_yet_valid", Leaf::not_yet_valid, "localhost",
                       std::string("not valid until ") + kValidFrom},
        BadCertificate{"from_an_untrusted_authority", Leaf::untrusted, "localhost",
                       "issued by an authority this system does not trust"},
        BadCertificate{"key_usage_of_an_authority", Leaf::signing_only, "localhost",
                       "not meant for a server (its key usage)"},
        BadCertificate{"key_purpose_of_a_client", Leaf::client_only, "localhost",
                       "not meant for a server (its key purpose)"},
        BadCertificate{"address_without_an_ip_entry", Leaf::localhost, "127.0.0.1",
                       "not valid for the address 127.0.0.1"},
        BadCertificate{"name_against_an_ip_entry_only", Leaf::address, "localhost",
                       "not valid for localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace probe_test
