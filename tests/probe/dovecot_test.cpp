// The probe against a real POP3 server (Dovecot on 127.0.0.1), through a relay that records
// what the probe sends. Skipped where Dovecot is not installed.
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "dovecot_bases.h"
#include "nolp.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

// Started fresh for each test: every failed login makes Dovecot delay the next ones.
class Dovecot : public StartedDovecotTest {
  protected:
    void ready() override { relay_to(server_->address()); }
};

class DovecotLogin : public Dovecot, public ::testing::WithParamInterface<bool> {};

// Dovecot's "+OK Logged in." carries no "has ": the run shows "server" / "refused".
TEST_P(DovecotLogin, GoodPasswordGivesServerRefusedAndNotAByteMore)
{
    const bool verbose_flag = GetParam();
    set_account(relay_->address(), 1, verbose_flag ? 1 : 0);
    set_marker_status();
    ASSERT_TRUE(run_probe());

    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "server");
    EXPECT_STREQ(status.string2, "refused");
    EXPECT_EQ(status.bit, ID_BMP_NEUTRAL);
    EXPECT_EQ(msg_copy(), verbose_flag ? "Schrott vom Server (statt # mails):\n+OK Logged in." : "");
    EXPECT_EQ(nolp_on, 0);
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 1);

    // Once the probe has closed, everything it sent is in: the two lines and no QUIT.
    ASSERT_TRUE(relay_->wait_for_client_close(5s));
    EXPECT_TRUE(relay_->client_bytes() == kUserLine + kPassLine)
        << "the probe sent other bytes than its login";
    // The server's own account of the session, once it has ended: nothing read or deleted.
    const std::string log = server_->wait_for_log("session top=", 10s);
    ASSERT_NE(log, "") << "the server did not end the session";
    EXPECT_NE(log.find("session top=0 retr=0 del=0"), std::string::npos) << log;
    expect_mailbox_untouched();
}

INSTANTIATE_TEST_SUITE_P(Probe, DovecotLogin, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "verbose" : "quiet"; });

TEST_F(Dovecot, MailOffGivesNetUpWithoutAByteSent)
{
    set_account(relay_->address(), 0, 1);
    ASSERT_TRUE(run_probe());
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "Net");
    EXPECT_STREQ(status.string2, "up");
    EXPECT_EQ(status.bit, ID_BMP_NEUTRAL);
    EXPECT_EQ(msg_copy(), "");
    EXPECT_EQ(arrivals().paints, 1);
    ASSERT_TRUE(relay_->wait_for_client_close(5s));
    EXPECT_EQ(relay_->client_bytes(), "");
    expect_mailbox_untouched();
}

// A wrong password: Dovecot refuses it, then answers every resent password line with
// "-ERR No username given." and never closes. Only the watchdog ends such a run.
TEST_F(Dovecot, WrongPasswordIsResentAloneUntilTheRunIsKilled)
{
    set_account(relay_->address(), 1, 1);
    std::strcpy(pass, "wr0ng");
    const std::string wrong_line = "pass wr0ng\r\n";

    const auto run = start_killable();
    // The first refusal takes Dovecot about two seconds; then the resends follow at once.
    ASSERT_TRUE(relay_->wait_for_bytes(kUserLine.size() + 3 * wrong_line.size(), 15s));
    ASSERT_EQ(DosKillThread(run->tid), NO_ERROR);
    set_status("time", "out", ID_BMP_FAULT);
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s)) << "the killed run did not return";
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);
    ASSERT_TRUE(relay_->wait_for_client_close(5s)) << "the killed run left its connection open";

    // The user line once, then nothing but whole password lines.
    const std::string wire = relay_->client_bytes();
    ASSERT_EQ(wire.compare(0, kUserLine.size(), kUserLine), 0);
    const std::string rest = wire.substr(kUserLine.size());
    ASSERT_EQ(rest.size() % wrong_line.size(), 0u);
    for (std::size_t at = 0; at < rest.size(); at += wrong_line.size()) {
        EXPECT_EQ(rest.compare(at, wrong_line.size(), wrong_line), 0) << "not a password line at " << at;
    }

    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "time");
    EXPECT_EQ(msg_copy(), "");
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 0);
    expect_mailbox_untouched();
}

} // namespace
} // namespace probe_test
