// The conversation of today's servers against Dovecot with TLS on (implicit and STLS), with
// certificates from an authority made by the test and trusted through the connection file's
// cafile only. Skipped where Dovecot or the openssl command is not installed.
#include <cstring>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "dovecot_fixture.h"
#include "nolp.h"
#include "probe_fixture.h"
#include "test_ca.h"

namespace probe_test {
namespace {

class DovecotTls : public DovecotProbeTest {
  protected:
    void SetUp() override
    {
        if (!TestAuthority::available()) {
            GTEST_SKIP() << "the openssl command is not installed";
        }
        DovecotProbeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        authority_ = std::make_unique<TestAuthority>();
        ASSERT_TRUE(authority_->ready()) << authority_->problem();
    }

    // Starts Dovecot with `pair` and points the run at it through a relay, over `security`.
    void start(const CertificatePair& pair, Security security, int verbose_flag = 1)
    {
        start_server(pair.cert, pair.key);
        ASSERT_FALSE(HasFatalFailure());
        relay_to(security == Security::tls ? server_->tls_address() : server_->address());
        set_account(relay_->address(), 1, verbose_flag);
        connection_setting.present = true;
        connection_setting.user = kUser;
        connection_setting.host = "localhost";
        connection_setting.security = security;
        connection_setting.cafile = authority_->cafile();
    }

    void expect_status(const char* line1, const char* line2, int picture)
    {
        const StatusCopy status = status_copy();
        EXPECT_STREQ(status.string1, line1);
        EXPECT_STREQ(status.string2, line2);
        EXPECT_EQ(status.bit, picture);
        EXPECT_EQ(nolp_on, 0);
        EXPECT_EQ(arrivals().paints, 1);
    }

    // The password never crosses the wire in the clear. The run has returned, so its bytes are
    // all out; the relay stops at whichever side closes first.
    void expect_password_hidden()
    {
        EXPECT_EQ(relay_->client_bytes().find(kPass), std::string::npos)
            << "the password went out in the clear";
    }

    std::unique_ptr<TestAuthority> authority_;
};

class DovecotTlsCount : public DovecotTls, public ::testing::WithParamInterface<Security> {};

TEST_P(DovecotTlsCount, CountsTheThreeMessagesThroughStatAndLogsOutCleanly)
{
    start(authority_->localhost(), GetParam());
    ASSERT_TRUE(run_probe(20s));
    expect_status(" 3", "mails", ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
    expect_password_hidden();
    if (GetParam() == Security::starttls) {
        const std::string wire = relay_->client_bytes();
        EXPECT_EQ(wire.compare(0, 6, "STLS\r\n"), 0) << "STLS is not the first and only line in the clear";
    }
    // Logged in over TLS, logged out with QUIT (Dovecot writes the logout line only then), and
    // not a message read or deleted.
    const std::string log = server_->wait_for_log("session top=", 10s);
    ASSERT_NE(log, "") << "the server did not end the session";
    EXPECT_NE(log.find("Login: user=<alice>"), std::string::npos) << log;
    EXPECT_NE(log.find(", TLS"), std::string::npos) << log;
    EXPECT_NE(log.find("Logged out session top=0 retr=0 del=0"), std::string::npos) << log;
    expect_mailbox_untouched();
}

INSTANTIATE_TEST_SUITE_P(Probe, DovecotTlsCount, ::testing::Values(Security::tls, Security::starttls),
                         [](const auto& info) { return std::string(security_name(info.param)); });

TEST_F(DovecotTls, WrongPasswordIsTriedExactlyOnce)
{
    start(authority_->localhost(), Security::tls);
    std::strcpy(pass, "wr0ng");
    ASSERT_TRUE(run_probe(20s));
    expect_status("server", "refused", ID_BMP_NEUTRAL);
    EXPECT_EQ(msg_copy(), "Login refused:\n-ERR [AUTH] Authentication failed.");
    const std::string log = server_->wait_for_log("auth failed", 10s);
    ASSERT_NE(log, "") << "the server did not log the failed login";
    EXPECT_NE(log.find("auth failed, 1 attempts"), std::string::npos) << log;
}

struct BadCertificate {
    const char* name;
    CertificatePair (TestAuthority::*pair)() const;
    std::string reason; // part of the message
};

void PrintTo(const BadCertificate& b, std::ostream* os)
{
    *os << b.name;
}

class DovecotBadCertificate : public DovecotTls, public ::testing::WithParamInterface<BadCertificate> {};

TEST_P(DovecotBadCertificate, IsRefusedBeforeAByteOfTheLogin)
{
    start((authority_.get()->*GetParam().pair)(), Security::tls);
    ASSERT_TRUE(run_probe(20s));
    expect_status("Net", "down", ID_BMP_FAULT);
    const std::string message = msg_copy();
    EXPECT_EQ(message.rfind("Certificate not valid for localhost: ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    expect_password_hidden();
    EXPECT_EQ(server_->wait_for_log("Login: user=", 300ms), "") << "a login reached the server";
}

INSTANTIATE_TEST_SUITE_P(
    Probe, DovecotBadCertificate,
    ::testing::Values(BadCertificate{"issued_for_another_name", &TestAuthority::other_name,
                                     "Common Name (CN) does not match"},
                      BadCertificate{"from_an_untrusted_authority", &TestAuthority::untrusted,
                                     "not correctly signed by the trusted CA"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace probe_test
