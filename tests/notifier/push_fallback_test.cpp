// An IMAP server without IDLE, scripted: the watcher looks once after the first check, logs out
// and stays away; the interval's checks go on exactly as before.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "probe/push_watcher.h"
#include "program_fixture.h"

namespace {

using pop3::expect_line;
using pop3::send_line;

// Neither this greeting nor the CAPABILITY reply after login lists IDLE. SASL-IR lets a client put
// its credentials in the AUTHENTICATE line, so one expect_line covers the login.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready";

// Each expect_line takes one client command, and the tagged replies A1 to A3 must match the
// client's tags in that order. MESSAGES stays at 9 so that a display of the total instead of
// UNSEEN would stand out.
pop3::Script check_with_unread(int unread)
{
    return {send_line(kGreeting),
            expect_line(),
            send_line("A1 OK Logged in"),
            expect_line(),
            send_line("* STATUS INBOX (MESSAGES 9 UNSEEN " + std::to_string(unread) + ")"),
            send_line("A2 OK Status completed"),
            expect_line(),
            send_line("* BYE Logging out"),
            send_line("A3 OK Logout completed")};
}

TEST_F(ProgramTest, WithoutIdleTheWatcherStaysAwayAndTheIntervalGoesOn)
{
    const pop3::Script watcher = {send_line(kGreeting),
                                  expect_line(),
                                  send_line("A1 OK Logged in"),
                                  expect_line(),
                                  send_line("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR NAMESPACE"),
                                  send_line("A2 OK Capability completed"),
                                  expect_line(),
                                  send_line("* BYE Logging out"),
                                  send_line("A3 OK Logout completed")};
    // Scripts go out in the order of the connections: 0 is the first check, 1 the watcher, 2 the
    // interval's check.
    pop3::Peer peer({check_with_unread(2), watcher, check_with_unread(4)});
    write_imap_account(peer.port(), kUser, kPass);
    start_shown({"-t=31"});
    EXPECT_EQ(line1() + " " + line2(), " 2 mails");
    ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::stayed_away; }));
    // Only a finished conversation holds everything the watcher sent.
    ASSERT_TRUE(peer.wait_for_end(1));
    const std::string looked = peer.received(1);
    // Searched as one string, so no command can have come between CAPABILITY and LOGOUT.
    EXPECT_NE(looked.find("A2 CAPABILITY\r\nA3 LOGOUT\r\n"), std::string::npos) << looked;
    EXPECT_EQ(looked.find("EXAMINE"), std::string::npos) << looked;

    ASSERT_TRUE(ticks_until_count(30));
    EXPECT_EQ(peer.connections(), 2) << "a check before the interval was over";
    ASSERT_TRUE(ticks(1));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    // Two checks and one look by the watcher; a watcher that came back after the second check
    // would add a fourth.
    EXPECT_EQ(peer.connections(), 3);
    EXPECT_EQ(line1() + " " + line2(), " 4 mails");
    EXPECT_EQ(push_state().stage, PushStage::stayed_away);
}

} // namespace
