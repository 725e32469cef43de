// The push watcher against Dovecot's IMAP server over TLS and with STARTTLS: in IDLE inside the
// TLS session, a delivery and a message read elsewhere are each counted on the session and
// shown (no check asked for), the mailbox is left as it was (EXAMINE and SEARCH), and the end of
// the program closes the session at once. Needs
// Dovecot with its IMAP server and the openssl command.
#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "dovecot_fixture.h"
#include "mapped_file.h"
#include "probe/push_watcher.h"
#include "process_state.h"
#include "required_tool.h"
#include "test_ca.h"

namespace probe_test {
namespace {

struct Mode {
    const char* name;
    Security security;
};

void PrintTo(const Mode& m, std::ostream* os)
{
    *os << m.name;
}

class PushOverTls : public DovecotProbeTest, public ::testing::WithParamInterface<Mode> {
  protected:
    void TearDown() override
    {
        stop_push_watcher();
        EXPECT_TRUE(probes_ended(5s)) << "the watcher did not end";
        account_record = AccountRecord{};
        DovecotProbeTest::TearDown();
    }
};

TEST_P(PushOverTls, ChangesInIdleAreCountedOnTheSessionAndTheMailboxIsLeftAsItWas)
{
    YOTRA_REQUIRE_TOOL(TestAuthority::available(), "the openssl command (Debian package openssl)");
    YOTRA_REQUIRE_TOOL(pop3::DovecotServer::imap_available(),
                       "Dovecot's IMAP server (Debian package dovecot-imapd)");
    TestAuthority authority;
    ASSERT_TRUE(authority.ready()) << authority.problem();
    const CertificatePair pair = authority.pair(Leaf::localhost);
    start_server(pair.cert, pair.key, pop3::TlsVersions::modern, pop3::Services::pop3_and_imap);
    ASSERT_FALSE(HasFatalFailure());
    const Security security = GetParam().security;
    set_account(security == Security::tls ? server_->imap_tls_address() : server_->imap_address(), 1, 1);
    account_record = {true,           kUser,          "localhost", security, authority.cafile(),
                      Protocol::imap, kDefaultMailbox};

    start_push_watcher(client);
    push_check_outcome(CheckOutcome::Kind::counted);
    ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::idling; }, 20s))
        << static_cast<int>(push_state().stage);
    EXPECT_TRUE(mapped("libgnutls"));
    const std::string log = server_->wait_for_log(", TLS", 10s);
    EXPECT_NE(log, "") << "the watcher's login was not over TLS";

    const std::string fourth = "From: erin@example.org\r\nSubject: fourth\r\n\r\nNew.\r\n";
    const int unread = static_cast<int>(kMessages.size());
    const auto shows = [](int count) {
        return std::string(status_copy().string1) == count_words(count).line1;
    };
    ASSERT_TRUE(server_->deliver(fourth));
    EXPECT_TRUE(eventually([&] { return shows(unread + 1); }, 20s)) << "the delivery was not counted";
    ASSERT_TRUE(server_->mark_read(kMessages[0]));
    EXPECT_TRUE(eventually([&] { return shows(unread); }, 20s)) << "the read was not counted";
    EXPECT_TRUE(eventually([] { return push_state().stage == PushStage::idling; }));
    EXPECT_EQ(push_state().asked, 0);
    EXPECT_GE(push_state().reads, 2);

    stop_push_watcher();
    EXPECT_TRUE(probes_ended(2s)) << "the watcher did not end at once";
    EXPECT_FALSE(mapped("libgnutls")) << "the ended watcher left its TLS session";
    // Only the test's own mark: the watcher read nothing and marked nothing.
    int seen = 0;
    for (const auto& [text, flags] : server_->mailbox()) {
        seen += flags.find('S') != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Probe, PushOverTls,
                         ::testing::Values(Mode{"tls", Security::tls}, Mode{"starttls", Security::starttls}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace probe_test
