// The watchdog: a check still running on the 15th handled tick after its start ends there,
// whatever it hangs on. The window shows "time" / "out", the connection is closed at once, the
// old run writes nothing afterwards, and the next check runs as usual.
#include <gtest/gtest.h>

#include <memory>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using pop3::answer_every_line;
using pop3::expect_line;
using pop3::send_line;
using pop3::send_slowly;
using pop3::stay_silent;

// A server that hangs a check once it has got this far.
struct Hang {
    const char* name;
    pop3::Script script;
    std::function<bool(const pop3::ConnectionRecord&)> reached;
};

void PrintTo(const Hang& h, std::ostream* os)
{
    *os << h.name;
}

std::vector<Hang> hangs()
{
    auto accepted = [](const pop3::ConnectionRecord&) { return true; };
    return {
        {"silent_after_accepting", {stay_silent()}, accepted},
        // One byte at a time and never a line end; the gap is real time, the watchdog counts
        // ticks of the virtual clock.
        {"trickling_without_line_end",
         {send_slowly("+OK " + std::string(2000, 'x'), 5ms)},
         [](const pop3::ConnectionRecord& r) { return r.lines.empty(); }},
        {"refusing_every_user_line",
         {send_line("+OK ready"), answer_every_line("-ERR who?")},
         [](const pop3::ConnectionRecord& r) { return r.lines.size() >= 3; }},
        {"refusing_every_password_line",
         {send_line("+OK ready"), expect_line(), send_line("+OK"), answer_every_line("-ERR wrong")},
         [](const pop3::ConnectionRecord& r) { return r.lines.size() >= 4; }},
    };
}

class HungCheck : public ProgramTest, public ::testing::WithParamInterface<Hang> {};

TEST_P(HungCheck, EndsOnTheFifteenthTickAndTheNextCheckRunsNormally)
{
    // With -v, whatever the killed run still tried to report would be left for the user.
    pop3::Peer peer({answers(0), GetParam().script, answers(2)});
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31", "-v"});
    ASSERT_EQ(shown(), "\"no\" / \"mail\" picture 101");
    ASSERT_TRUE(probes_ended());

    ASSERT_TRUE(ticks_until_count(31));
    const TID hung = t_id;
    ASSERT_TRUE(peer.wait_for_connections(2));
    ASSERT_TRUE(eventually([&] { return GetParam().reached(peer.record(1)); }))
        << "the server never got there";

    ASSERT_TRUE(ticks(14));
    EXPECT_EQ(nolp_on, 1);
    EXPECT_EQ(count, 14);
    EXPECT_EQ(shown(), "\"no\" / \"mail\" picture 101") << "the display changed while the check ran";
    EXPECT_FALSE(peer.record(1).client_closed);
    const int presents = desktop.frame()->presents;

    ASSERT_TRUE(ticks(1));
    const auto killed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_GT(desktop.frame()->presents, presents) << "\"time\" / \"out\" was not painted";
    EXPECT_EQ(nolp_on, 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(peer.wait_for_client_close(1, 5s)) << "the hung connection was not closed";
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s) << "the connection was closed late";

    // Once the old run's thread is gone, nothing of it can come any more.
    ASSERT_TRUE(probes_ended());
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_EQ(msg_copy(), "");
    EXPECT_EQ(nolp_on, 0);
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(desktop.boxes().empty()) << desktop.boxes().front().text;
    EXPECT_EQ(t_id, hung);

    // The next regular check comes 31 ticks after the kill and runs as usual.
    ASSERT_TRUE(ticks(30));
    EXPECT_EQ(t_id, hung);
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, hung);
    ASSERT_TRUE(peer.wait_for_connections(3));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\" 2\" / \"mails\" picture 100");
    EXPECT_EQ(peer.connections(), 3);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HungCheck, ::testing::ValuesIn(hangs()),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection that is never accepted. The server's address answers nothing here, so the
// next check goes to one that does.
TEST_F(ProgramTest, AConnectionNeverAcceptedEndsOnTheFifteenthTick)
{
    pop3::FullBacklogListener full;
    ASSERT_TRUE(full.full()) << "could not fill the listener's backlog";
    pop3::Peer peer(answers(1));
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31", "-v"});
    ASSERT_EQ(shown(), "\"one\" / \"mail\" picture 100");
    ASSERT_TRUE(probes_ended());
    const int descriptors_idle = open_descriptors();
    point_account_at(full.address());

    ASSERT_TRUE(ticks_until_count(31));
    const TID hung = t_id;
    ASSERT_TRUE(eventually([&] { return open_descriptors() > descriptors_idle; })) << "no socket was opened";
    ASSERT_TRUE(ticks(14));
    EXPECT_EQ(nolp_on, 1);
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");

    ASSERT_TRUE(ticks(1));
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_EQ(nolp_on, 0);
    EXPECT_EQ(count, 0);
    // Closing the socket is what ends the attempt.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_idle; }, 1s))
        << "the socket of the hung check is still open";
    ASSERT_TRUE(probes_ended());
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_EQ(msg_copy(), "");
    EXPECT_EQ(nolp_on, 0);
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(desktop.boxes().empty());

    point_account_at(peer.address());
    ASSERT_TRUE(ticks(30));
    EXPECT_EQ(t_id, hung);
    ASSERT_TRUE(ticks(1));
    ASSERT_TRUE(peer.wait_for_connections(2));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
}

// The first check hangs too: the count starts at creation, so it ends on the 15th tick the
// window handles, before any result was shown.
TEST_F(ProgramTest, AHungFirstCheckEndsOnTheFifteenthTickAfterCreation)
{
    pop3::Peer peer({pop3::Script{stay_silent()}, answers(0)});
    write_account(peer.port(), kUser, kPass);
    start();
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(peer.wait_for_connections(1));
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([&] { return desktop.frame() && desktop.frame()->shown; }));
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
    EXPECT_EQ(count, 1);

    ASSERT_TRUE(ticks(13));
    EXPECT_EQ(nolp_on, 1);
    ASSERT_TRUE(ticks(1));
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_TRUE(peer.wait_for_client_close(0, 1s));

    // After the kill the default interval counts from 0 again.
    const TID hung = t_id;
    ASSERT_TRUE(ticks(599));
    EXPECT_EQ(t_id, hung);
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, hung);
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"no\" / \"mail\" picture 101");
}

} // namespace
