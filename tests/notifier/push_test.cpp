// Push for an IMAP account, the whole program against Dovecot on loopback: a message delivered
// or read elsewhere changes the shown count without a double click or a tick of the interval,
// and without a login after the check's and the watcher's; a wrong password, or one changed on
// the server, costs no more logins than the checks make; a wake from a suspend checks at once
// and connects the watcher anew; the program's end leaves nothing of the watcher.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "core/globals.h"
#include "dovecot_server.h"
#include "nolp.h"
#include "probe/push_watcher.h"
#include "program_fixture.h"
#include "required_tool.h"

namespace {

const std::vector<std::string> kMessages = {
    "From: bob@example.org\r\nSubject: first\r\n\r\nHello.\r\n",
    "From: carol@example.org\r\nSubject: second\r\n\r\nHi.\r\n",
};
const std::string kThird = "From: erin@example.org\r\nSubject: third\r\n\r\nNew.\r\n";

// Dovecot's log line for each login that succeeded, and for each that was refused.
constexpr const char* kLogin = "imap-login: Info: Login: user=<alice>";
constexpr const char* kRefused = "auth failed";

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class PushProgram : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        YOTRA_REQUIRE_TOOL(!pop3::DovecotServer::binary().empty(), "Dovecot (Debian package dovecot-pop3d)");
        YOTRA_REQUIRE_TOOL(pop3::DovecotServer::imap_available(),
                           "Dovecot's IMAP server (Debian package dovecot-imapd)");
        server_ =
            std::make_unique<pop3::DovecotServer>(kUser, kPass, kMessages, pop3::Services::pop3_and_imap);
        ASSERT_TRUE(server_->ready()) << server_->problem();
    }

    void TearDown() override
    {
        ProgramTest::TearDown();
        server_.reset();
    }

    // The account on Dovecot's IMAP port, with `password`.
    void write_imap_account(const char* password)
    {
        ProgramTest::write_imap_account(ntohs(server_->imap_address().sin_port), kUser, password);
    }

    // The account with no password in yotra33.ini: the secret comes from `command`.
    void write_command_account(const std::string& command)
    {
        ProgramTest::write_imap_account(ntohs(server_->imap_address().sin_port), kUser, "", command);
    }

    std::string log() const { return server_->wait_for_log("", 0ms); }

    // Shown, and the watcher in IDLE.
    void start_idling()
    {
        write_imap_account(kPass);
        ASSERT_FALSE(HasFatalFailure());
        start_shown({"-t=600"});
        ASSERT_EQ(line1() + " " + line2(), " 2 mails");
        ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::idling; }))
            << "the watcher did not reach IDLE";
    }

    std::unique_ptr<pop3::DovecotServer> server_;
};

TEST_F(PushProgram, ADeliveryAndAMessageReadElsewhereShowWithoutAClickATickOrALogin)
{
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    const std::uint64_t clock = desktop.now();
    ASSERT_TRUE(eventually([&] { return occurrences(log(), kLogin) == 2; })) << "the check and the watcher";

    ASSERT_TRUE(server_->deliver(kThird));
    EXPECT_TRUE(eventually([] { return line1() == " 3" && nolp_on == 0; })) << shown();

    ASSERT_TRUE(server_->mark_read(kMessages[0]));
    EXPECT_TRUE(eventually([] { return line1() == " 2" && nolp_on == 0; })) << shown();

    ASSERT_TRUE(server_->mark_read(kMessages[1]));
    ASSERT_TRUE(server_->mark_read(kThird));
    EXPECT_TRUE(eventually([] { return line1() == "no" && nolp_on == 0; })) << shown();

    EXPECT_EQ(desktop.now(), clock) << "the virtual clock moved: a tick could have checked";
    EXPECT_TRUE(desktop.wait_idle());
    EXPECT_EQ(occurrences(log(), kLogin), 2) << log();
    // The counting touched nothing: the only seen messages are those marked here.
    for (const auto& [text, flags] : server_->mailbox()) {
        EXPECT_EQ(flags, "S") << text;
    }
}

TEST_F(PushProgram, FiveDeliveriesRaiseTheCountWithNoLoginAfterTheChecksAndTheWatchers)
{
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return occurrences(log(), kLogin) == 2; })) << "the check and the watcher";
    const std::size_t starts = thread_starts();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            server_->deliver("From: dave@example.org\r\nSubject: " + std::to_string(i) + "\r\n\r\nHi.\r\n"));
        const std::string count = " " + std::to_string(3 + i);
        EXPECT_TRUE(eventually([&] { return line1() == count; })) << shown();
    }
    EXPECT_EQ(thread_starts(), starts) << "a check ran";
    EXPECT_EQ(occurrences(log(), kLogin), 2) << log();
}

TEST_F(PushProgram, APasswordChangedOnTheServerAndSixDeliveriesCostAtMostOneRefusedLogin)
{
    write_imap_account(kPass);
    ASSERT_FALSE(HasFatalFailure());
    start_shown({"-t=31"});
    ASSERT_EQ(line1() + " " + line2(), " 2 mails");
    ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::idling; }));
    ASSERT_TRUE(server_->change_password("n3w-pass"));
    // Three deliveries on the session that stands, the interval's check (refused: it ends the
    // watcher's session), three more.
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            ASSERT_TRUE(ticks(31));
            ASSERT_TRUE(eventually([] { return nolp_on == 0; }, 20s));
            EXPECT_EQ(line1() + " " + line2(), "server refused");
            EXPECT_TRUE(eventually([] { return push_state().stage == PushStage::awaiting_login; }))
                << "the refused check left the watcher's session open";
        }
        ASSERT_TRUE(
            server_->deliver("From: dave@example.org\r\nSubject: " + std::to_string(i) + "\r\n\r\nHi.\r\n"));
        if (i < 3) {
            const std::string count = " " + std::to_string(3 + i);
            EXPECT_TRUE(eventually([&] { return line1() == count; })) << shown();
        }
    }
    EXPECT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(eventually([&] { return occurrences(log(), kRefused) >= 1; })) << log();
    EXPECT_EQ(occurrences(log(), kRefused), 1) << log();
    EXPECT_EQ(occurrences(log(), kLogin), 2) << log();
    EXPECT_EQ(push_state().stage, PushStage::awaiting_login);
}

TEST_F(PushProgram, AWrongPasswordCostsOneLoginPerCheckAndTheWatcherNone)
{
    write_imap_account("wr0ng");
    ASSERT_FALSE(HasFatalFailure());
    start_shown({"-t=31"});
    EXPECT_EQ(line1() + " " + line2(), "server refused");
    // Two more checks; each refusal takes the server a while, which the virtual clock waits out.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ticks(31));
        ASSERT_TRUE(eventually([] { return nolp_on == 0; }, 20s));
    }
    // One refusal per check, none from the watcher, which never logged in. The watcher's own
    // thread is one of the starts.
    const int checks = static_cast<int>(thread_starts()) - 1;
    EXPECT_EQ(checks, 3);
    EXPECT_TRUE(eventually([&] { return occurrences(log(), kRefused) == checks; })) << log();
    EXPECT_EQ(occurrences(log(), kLogin), 0);
    EXPECT_EQ(push_state().stage, PushStage::awaiting_login);
    EXPECT_EQ(push_state().sessions, 0);
}

TEST_F(PushProgram, AWakeFromSuspendChecksAtOnceAndConnectsTheWatcherAnew)
{
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return occurrences(log(), kLogin) == 2; })) << "the check and the watcher";
    const int logins = 2;
    desktop.suspend(3600 * 1000);
    ASSERT_TRUE(ticks(1));
    EXPECT_TRUE(
        eventually([] { return push_state().sessions == 2 && push_state().stage == PushStage::idling; }));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    // The check after the wake and the new watcher, which counts what it missed itself.
    EXPECT_TRUE(eventually([&] { return occurrences(log(), kLogin) == logins + 2; })) << log();
    EXPECT_EQ(line1() + " " + line2(), " 2 mails");
}

TEST_F(PushProgram, TheWatcherTakesItsSecretFromThePasswordCommandAsTheChecksDo)
{
    const std::filesystem::path secret = folder / "secret";
    {
        std::ofstream out(secret);
        out << kPass << "\n";
    }
    write_command_account("cat " + secret.string());
    ASSERT_FALSE(HasFatalFailure());
    start_shown({"-t=600"});
    ASSERT_EQ(line1() + " " + line2(), " 2 mails");
    // yotra33.ini holds no password: a watcher that logged in took it from the command.
    ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::idling; })) << log();
    ASSERT_TRUE(server_->deliver(kThird));
    EXPECT_TRUE(eventually([] { return line1() == " 3" && nolp_on == 0; })) << shown();
    EXPECT_EQ(occurrences(log(), kRefused), 0) << log();
}

TEST_F(PushProgram, APasswordCommandThatFailsKeepsTheWatcherAway)
{
    write_command_account("false");
    ASSERT_FALSE(HasFatalFailure());
    start_shown({"-t=31"});
    EXPECT_EQ(line1() + " " + line2(), "server refused");
    ASSERT_TRUE(ticks(31));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }, 20s));
    EXPECT_EQ(push_state().stage, PushStage::awaiting_login);
    EXPECT_EQ(push_state().sessions, 0);
    EXPECT_EQ(occurrences(log(), kLogin) + occurrences(log(), kRefused), 0) << log();
}

TEST_F(PushProgram, TheProgramsEndLeavesNothingOfTheWatcher)
{
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    desktop.close_from_window_list();
    ASSERT_TRUE(wait_exit(5s).has_value()) << "the program did not end";
    EXPECT_TRUE(at_rest()) << "a thread or a descriptor of the watcher is left";
    EXPECT_EQ(push_state().stage, PushStage::off);
}

} // namespace
