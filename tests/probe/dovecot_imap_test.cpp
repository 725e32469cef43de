// The IMAP conversation against Dovecot's IMAP server on loopback: over TLS at once, with
// STARTTLS and in plain text, counting the unread messages of a mailbox that holds read ones too,
// with certificates from an authority made by the test and trusted through the cafile only.
// Needs Dovecot with its IMAP server and the openssl command.
#include <cstring>
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "dovecot_bases.h"
#include "nolp.h"
#include "probe_fixture.h"
#include "required_tool.h"
#include "test_ca.h"

namespace probe_test {
namespace {

class DovecotImap : public CertifiedDovecotTest {
  protected:
    void SetUp() override
    {
        YOTRA_REQUIRE_TOOL(pop3::DovecotServer::imap_available(),
                           "Dovecot's IMAP server (Debian package dovecot-imapd)");
        CertifiedDovecotTest::SetUp();
    }

    // Starts Dovecot with POP3 and IMAP and points the run at its IMAP port for `security`
    // through a relay, counting `mailbox`.
    void start(Security security, const std::string& mailbox = kDefaultMailbox)
    {
        const CertificatePair pair = authority_->pair(Leaf::localhost);
        start_server(pair.cert, pair.key, pop3::TlsVersions::modern, pop3::Services::pop3_and_imap);
        ASSERT_FALSE(HasFatalFailure());
        security_ = security;
        relay_anew();
        account_record.present = true;
        account_record.user = kUser;
        account_record.host = "localhost";
        account_record.security = security;
        account_record.cafile = authority_->cafile();
        account_record.protocol = Protocol::imap;
        account_record.mailbox = mailbox;
    }

    // The relay takes one connection: each check has one of its own.
    void relay_anew()
    {
        relay_to(security_ == Security::tls ? server_->imap_tls_address() : server_->imap_address());
        set_account(relay_->address(), 1, 1);
    }

    Security security_ = Security::tls;
};

struct Mode {
    const char* name;
    Security security;
};

void PrintTo(const Mode& m, std::ostream* os)
{
    *os << m.name;
}

class DovecotImapCount : public DovecotImap, public ::testing::WithParamInterface<Mode> {};

// Dovecot logs "Logged out" with its logout format only for a session that ended with LOGOUT.
constexpr const char* kCleanLogout = "imap session fetched=0 headers=0 expunged=0";

TEST_P(DovecotImapCount, CountsTheUnreadMessagesAndFollowsTheirFlagsFromCheckToCheck)
{
    const Mode& m = GetParam();
    start(m.security);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server_->mark_read(kMessages[1]));
    remember_mailbox();

    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status(" 2", "mails", ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
    const std::string log = server_->wait_for_log(kCleanLogout, 10s);
    ASSERT_NE(log, "") << "the session did not end with LOGOUT";
    EXPECT_NE(log.find("imap-login: Info: Login: user=<alice>"), std::string::npos) << log;
    // Counting touches no message: not one read, moved to another flag or expunged.
    expect_mailbox_untouched();

    const std::string wire = relay_->client_bytes();
    if (m.security != Security::none) {
        EXPECT_EQ(wire.find(kPass), std::string::npos) << "the password went out in the clear";
        EXPECT_NE(log.find(", TLS"), std::string::npos) << log;
    }
    if (m.security == Security::starttls) {
        // What went out before the TLS hello: STARTTLS and no login.
        const std::string clear = wire.substr(0, wire.find("\x16\x03"));
        EXPECT_NE(clear.find(" STARTTLS\r\n"), std::string::npos) << clear;
        EXPECT_EQ(clear.find("LOGIN"), std::string::npos) << clear;
        EXPECT_EQ(clear.find("AUTHENTICATE"), std::string::npos) << clear;
    }

    // Read elsewhere: the next check counts one less.
    ASSERT_TRUE(server_->mark_read(kMessages[0]));
    relay_anew();
    ASSERT_TRUE(run_on_the_probes_stack()) << "the second check did not end";
    expect_status("one", "mail", ID_BMP_MAIL);

    // And a new message counts at once.
    const std::string fourth = "From: erin@example.org\r\nSubject: fourth\r\n\r\nNew.\r\n";
    ASSERT_TRUE(server_->deliver(fourth));
    relay_anew();
    ASSERT_TRUE(run_on_the_probes_stack()) << "the third check did not end";
    expect_status(" 2", "mails", ID_BMP_MAIL);

    // Everything read: "no mail".
    ASSERT_TRUE(server_->mark_read(kMessages[2]));
    ASSERT_TRUE(server_->mark_read(fourth));
    relay_anew();
    ASSERT_TRUE(run_on_the_probes_stack()) << "the fourth check did not end";
    expect_status("no", "mail", ID_BMP_NOMAIL);
}

INSTANTIATE_TEST_SUITE_P(Probe, DovecotImapCount,
                         ::testing::Values(Mode{"tls", Security::tls}, Mode{"starttls", Security::starttls},
                                           Mode{"plain", Security::none}),
                         [](const auto& info) { return std::string(info.param.name); });

class DovecotImapRefusal : public DovecotImap, public ::testing::WithParamInterface<Mode> {};

TEST_P(DovecotImapRefusal, WrongPasswordIsTriedExactlyOnce)
{
    start(GetParam().security);
    ASSERT_FALSE(HasFatalFailure());
    std::strcpy(pass, "wr0ng");
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status("server", "refused", ID_BMP_NEUTRAL);
    const std::string message = msg_copy();
    EXPECT_EQ(message.rfind("Login refused:\n", 0), 0u) << message;
    EXPECT_NE(message.find("NO [AUTHENTICATIONFAILED] Authentication failed."), std::string::npos) << message;
    const std::string log = server_->wait_for_log("auth failed", 10s);
    ASSERT_NE(log, "") << "the server did not log the failed login";
    EXPECT_NE(log.find("auth failed, 1 attempts"), std::string::npos) << log;
    expect_mailbox_untouched();
}

INSTANTIATE_TEST_SUITE_P(Probe, DovecotImapRefusal,
                         ::testing::Values(Mode{"tls", Security::tls}, Mode{"plain", Security::none}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Missing {
    const char* name;
    const char* mailbox;
    const char* reply; // what the server's line says
};

void PrintTo(const Missing& m, std::ostream* os)
{
    *os << m.name;
}

class DovecotImapMissing : public DovecotImap, public ::testing::WithParamInterface<Missing> {};

TEST_P(DovecotImapMissing, AMailboxTheServerDoesNotHaveIsNamedWithTheServersWords)
{
    const Missing& m = GetParam();
    start(Security::tls, m.mailbox);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status("server", "refused", ID_BMP_NEUTRAL);
    const std::string message = msg_copy();
    EXPECT_EQ(message.rfind(std::string("No mailbox ") + m.mailbox + ":\n", 0), 0u) << message;
    EXPECT_NE(message.find(m.reply), std::string::npos) << message;
    // Logged in, asked, and logged out as always.
    EXPECT_NE(server_->wait_for_log(kCleanLogout, 10s), "") << "the session did not end with LOGOUT";
}

INSTANTIATE_TEST_SUITE_P(
    Probe, DovecotImapMissing,
    ::testing::Values(
        Missing{"none_of_that_name", "Archive", "NO Mailbox doesn't exist: Archive"},
        // Dovecot's maildir separates levels with dots, not slashes.
        Missing{"a_name_this_server_cannot_have", "Archive/2019", "NO [CANNOT] Invalid mailbox name"},
        // The inbox's name in any case is the inbox: the server names it in capitals.
        Missing{"a_level_below_the_inbox", "Inbox.Work", "NO Mailbox doesn't exist: INBOX.Work"}),
    [](const auto& info) { return std::string(info.param.name); });

// A mailbox of its own, with a name beyond ASCII that the server keeps in modified UTF-7.
TEST_F(DovecotImap, CountsTheUnreadOfAnotherMailboxWithANameBeyondAscii)
{
    start(Security::starttls, "Entw\xc3\xbcrfe");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> drafts = {"Subject: a\r\n\r\nA.\r\n", "Subject: b\r\n\r\nB.\r\n",
                                             "Subject: c\r\n\r\nC.\r\n", "Subject: d\r\n\r\nD.\r\n"};
    ASSERT_TRUE(server_->add_mailbox("Entw&APw-rfe", drafts));
    ASSERT_TRUE(run_on_the_probes_stack()) << "the check did not end";
    expect_status(" 4", "mails", ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
}

} // namespace
} // namespace probe_test
