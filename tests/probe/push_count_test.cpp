// The push watcher counts on its own session, against an IMAP server on loopback that answers
// what it is asked: what a change costs the server (no login, one read however the change is
// told, at most one read per fold window however often it changes), and how a server that does
// not answer the count, floods the session or ends IDLE at once is dealt with. What it counted
// shows as a check's count would; a check under way keeps its own.
#include <string>
#include <vector>

#include "core/account_record.h"
#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "imap_peer.h"
#include "nolp.h"
#include "probe/push_watcher.h"
#include "process_state.h"
#include "push_fixture.h"

namespace probe_test {
namespace {

class PushCount : public PushFixture<imap::ImapPeer> {
  protected:
    void serve(imap::Behaviour behaviour = {}, int exists = 3, int unseen = 2)
    {
        peer_ = std::make_unique<imap::ImapPeer>(std::move(behaviour));
        peer_->set_mailbox(exists, unseen);
        point_at(peer_->address());
    }
    void with_times(const std::function<void(PushTimes&)>& change)
    {
        PushTimes t = push_times();
        change(t);
        set_push_times(t);
    }

    // Started, let in as a check's login does, and in IDLE.
    void start_idling()
    {
        start_push_watcher(client);
        push_check_outcome(CheckOutcome::Kind::counted);
        ASSERT_TRUE(peer_->wait_for([&] { return peer_->in_idle() == 1; })) << "no IDLE";
    }
    // Back in IDLE after `reads` reads, with no change waiting for another.
    bool settled_after(int reads)
    {
        return peer_->wait_for([&] {
            const PushState s = push_state();
            return s.reads == reads && s.stage == PushStage::idling && !s.due && peer_->in_idle() == 1;
        });
    }

    static std::string shown_words()
    {
        const StatusCopy c = status_copy();
        return std::string(c.string1) + " " + c.string2;
    }
    static std::string words_of(int count)
    {
        const CountWords w = count_words(count);
        return std::string(w.line1) + " " + w.line2;
    }
};

TEST_F(PushCount, ADeliveryIsCountedOnTheSessionWithOneReadAndNoLogin)
{
    serve();
    set_marker_status();
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    // "* 4 EXISTS" and "* 1 RECENT" in one write, as the servers send a delivery.
    ASSERT_EQ(peer_->deliver(), 1);
    ASSERT_TRUE(settled_after(1)) << push_state().reads;
    EXPECT_EQ(peer_->searches(), 1);
    EXPECT_EQ(push_state().changes, 2);
    EXPECT_EQ(peer_->logins(), 1) << "the watcher's own, and no more";
    EXPECT_EQ(peer_->connections(), 1);
    EXPECT_EQ(shown_words(), words_of(3));
    EXPECT_EQ(status_copy().bit, count_words(3).picture);
    EXPECT_EQ(msg_copy(), "") << "the -v text stayed, which a check's count empties";
    EXPECT_EQ(arrivals().paints, 1);
    EXPECT_EQ(push_state().asked, 0);
    const std::string wire = peer_->received(0);
    EXPECT_NE(wire.find("A3 IDLE\r\nDONE\r\nA4 SEARCH RETURN (COUNT) UNSEEN\r\nA5 IDLE\r\n"),
              std::string::npos)
        << wire;
}

TEST_F(PushCount, ChangesEvery20MsCostNoLoginAndAtMostOneReadPerFoldWindow)
{
    serve();
    with_times([](PushTimes& t) { t.fold_ms = 300; });
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    // 60 changes at the server's pace, one every 20 ms: about four fold windows.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        peer_->deliver();
        std::this_thread::sleep_for(20ms);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(peer_->wait_for([&] {
        const PushState s = push_state();
        return shown_words() == words_of(62) && !s.due && s.stage == PushStage::idling;
    })) << "the last change was not counted: "
        << shown_words();
    const std::vector<std::int64_t> times = peer_->search_times();
    ASSERT_GE(times.size(), 2u);
    EXPECT_LE(times.size(), static_cast<std::size_t>(took.count() / 300 + 2));
    // The reads are 300 ms apart when sent; what the peer sees may be delayed unevenly by the
    // machine's load, never by a whole change's pace.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 200) << "read " << i << " came too soon after the one before";
    }
    EXPECT_EQ(peer_->logins(), 1);
    EXPECT_EQ(peer_->connections(), 1);
}

TEST_F(PushCount, ACountReadWhileACheckRunsIsDroppedAndTheChecksStands)
{
    serve();
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    set_marker_status();
    nolp_on = 1; // a check is under way
    peer_->deliver();
    ASSERT_TRUE(settled_after(1));
    EXPECT_EQ(push_state().shown, 0);
    EXPECT_EQ(shown_words(), "before run");
    EXPECT_EQ(msg_copy(), "left over");
    EXPECT_EQ(arrivals().paints, 0);
    nolp_on = 0;
    peer_->deliver();
    ASSERT_TRUE(settled_after(2));
    EXPECT_EQ(push_state().shown, 1);
    EXPECT_EQ(shown_words(), words_of(4));
}

TEST_F(PushCount, FiftyThousandUnreadWithoutEsearchAreCountedAsTheyPass)
{
    imap::Behaviour b;
    b.esearch = false;
    serve(b, 50000, 49999);
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    peer_->deliver();
    ASSERT_TRUE(settled_after(1));
    EXPECT_NE(peer_->received(0).find(" SEARCH UNSEEN\r\n"), std::string::npos);
    EXPECT_EQ(shown_words(), words_of(50000));
    EXPECT_EQ(push_state().pauses.size(), 0u) << "the session did not hold";
}

TEST_F(PushCount, ACountThatNeverComesEndsTheSessionWithinTheBoundAndChangesNothing)
{
    imap::Behaviour b;
    b.search_answered = false;
    serve(b);
    with_times([](PushTimes& t) { t.answer_ms = 300; });
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    set_marker_status();
    peer_->deliver();
    ASSERT_TRUE(peer_->wait_for([&] { return peer_->searches() == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer_->wait_for([&] { return peer_->client_closed(0); }, 5s)) << "the session stayed";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_TRUE(eventually([] { return !push_state().pauses.empty(); })) << "no pause after the loss";
    EXPECT_EQ(shown_words(), "before run");
    EXPECT_EQ(push_state().shown, 0);
    EXPECT_EQ(push_state().asked, 0);
}

TEST_F(PushCount, AFloodOfUntaggedLinesEndsTheSessionWithAPause)
{
    serve();
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    std::string flood;
    for (int i = 0; i < 2000; ++i) {
        flood += "* OK still here\r\n";
    }
    peer_->tell_idle(flood);
    ASSERT_TRUE(peer_->wait_for([&] { return peer_->client_closed(0); })) << "the flood went on";
    EXPECT_TRUE(eventually([] { return !push_state().pauses.empty(); }));
    EXPECT_EQ(push_state().pauses.front(), 50);
    EXPECT_EQ(peer_->searches(), 0) << "lines that change nothing were counted";
    // The new session counts what it missed; then lines that change nothing, far fewer, leave
    // it alone.
    ASSERT_TRUE(settled_after(1)) << "no new session";
    for (int i = 0; i < 20; ++i) {
        peer_->tell_idle("* OK still here\r\n");
    }
    peer_->deliver();
    ASSERT_TRUE(settled_after(2));
    EXPECT_EQ(peer_->connections(), 2);
}

TEST_F(PushCount, AnIdleTheServerEndsAtOnceIsBegunAgainAfterAGrowingPause)
{
    imap::Behaviour b;
    b.idle_ended_at_once = true;
    serve(b);
    start_push_watcher(client);
    push_check_outcome(CheckOutcome::Kind::counted);
    ASSERT_TRUE(eventually([] { return push_state().idle_pauses.size() >= 5; }));
    const std::vector<int> pauses = push_state().idle_pauses;
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 5),
              (std::vector<int>{50, 100, 200, 400, 400}));
    // 50 + 100 + 200 + 400 ms at least passed between the first IDLE and the fifth.
    EXPECT_LE(peer_->idles(), static_cast<int>(pauses.size()) + 1);
    EXPECT_EQ(peer_->connections(), 1);
}

TEST_F(PushCount, ACheckRefusedForItsLoginEndsTheSessionWithLogoutUntilACheckLogsIn)
{
    serve();
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    push_check_outcome(CheckOutcome::Kind::login_refused);
    ASSERT_TRUE(peer_->wait_for([&] { return peer_->client_closed(0); }));
    EXPECT_NE(peer_->received(0).find("DONE\r\nA4 LOGOUT\r\n"), std::string::npos) << peer_->received(0);
    ASSERT_TRUE(eventually([] {
        const PushState s = push_state();
        return s.stage == PushStage::awaiting_login && s.parked >= 1;
    }));
    // Deliveries now cost nothing: no session, no check.
    peer_->deliver();
    EXPECT_EQ(peer_->connections(), 1);
    EXPECT_EQ(peer_->logins(), 1);
    push_check_outcome(CheckOutcome::Kind::counted);
    ASSERT_TRUE(peer_->wait_for([&] { return peer_->in_idle() == 1; }));
    EXPECT_EQ(peer_->logins(), 2);
}

TEST_F(PushCount, AServerThatWillNotCountOnTheSessionGetsACheckAskedFor)
{
    imap::Behaviour b;
    b.search_refused = true;
    serve(b);
    set_marker_status();
    start_idling();
    ASSERT_FALSE(HasFatalFailure());
    peer_->deliver();
    ASSERT_TRUE(settled_after(1));
    EXPECT_EQ(push_state().asked, 1);
    QMSG msg{};
    int requests = 0;
    while (WinPeekMsg(hab, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        requests += msg.msg == WM_USER_CHECK_NOW ? 1 : 0;
    }
    push_request_taken();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(shown_words(), "before run");
}

} // namespace
} // namespace probe_test
