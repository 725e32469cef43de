// The push watcher against a scripted IMAP server on loopback: which responses in IDLE tell of a
// change, how a lost session is replaced (after a pause that grows) and counts on its own, a
// server without IDLE left alone, a refused login that keeps it away, a renewal that is never
// answered (a half-open connection), a wake from a suspend, and the program's end wherever it
// waits. The window is the test's own; what the watcher asked of it is read from its queue.
#include <arpa/inet.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/account_record.h"
#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe/name_lookup.h"
#include "probe/push_watcher.h"
#include "process_state.h"
#include "push_fixture.h"

namespace probe_test {
namespace {

using pop3::close_connection;
using pop3::expect_line;
using pop3::hold;
using pop3::send_line;
using pop3::stay_silent;

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 IDLE] ready";

// From the greeting to IDLE: LOGIN (no AUTH=PLAIN offered), EXAMINE, IDLE.
pop3::Script into_idle(const std::string& greeting = kGreeting)
{
    return {send_line(greeting),
            expect_line(),
            send_line("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in"),
            expect_line(),
            send_line("* 3 EXISTS"),
            send_line("* 0 RECENT"),
            send_line("A2 OK [READ-ONLY] Examine completed"),
            expect_line(),
            send_line("+ idling")};
}

// From the greeting to IDLE on a session that counts first: after EXAMINE, SEARCH UNSEEN (the
// server lists no ESEARCH) finds `unread` messages.
pop3::Script into_idle_counting(int unread)
{
    std::string numbers;
    for (int n = 1; n <= unread; ++n) {
        numbers += " " + std::to_string(n);
    }
    return {send_line(kGreeting),
            expect_line(),
            send_line("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in"),
            expect_line(),
            send_line("* 3 EXISTS"),
            send_line("A2 OK [READ-ONLY] Examine completed"),
            expect_line(),
            send_line("* SEARCH" + numbers),
            send_line("A3 OK Search completed"),
            expect_line(),
            send_line("+ idling")};
}

pop3::Script then(pop3::Script script, const pop3::Script& more)
{
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

class PushWatcherTest : public PushFixture<pop3::Peer> {
  protected:
    void SetUp() override
    {
        PushFixture::SetUp();
        descriptors_before_ = open_descriptors();
    }
    void after_peer_stopped() override { EXPECT_TRUE(descriptors_back_to(descriptors_before_)); }

    void serve(std::vector<pop3::Script> scripts)
    {
        peer_ = std::make_unique<pop3::Peer>(std::move(scripts));
        point_at(peer_->address());
    }

    // Starts the watcher and lets it log in, as a check's successful login does.
    void start_granted()
    {
        start_push_watcher(client);
        push_check_outcome(CheckOutcome::Kind::counted);
    }

    // Requests waiting in the window's queue; each taken, as the window does.
    int requests()
    {
        int n = 0;
        QMSG msg{};
        while (WinPeekMsg(hab, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
            n += msg.msg == WM_USER_CHECK_NOW ? 1 : 0;
        }
        push_request_taken();
        return n;
    }

    static bool at(PushStage stage) { return push_state().stage == stage; }
    // In a stage it leaves only when the test tells it to (a grant, a wake, the end).
    static bool parked_at(PushStage stage, int times = 1)
    {
        const PushState state = push_state();
        return state.stage == stage && state.parked >= times;
    }

    int descriptors_before_ = 0;
};

struct Told {
    const char* name;
    const char* line;
    bool change;
};

void PrintTo(const Told& t, std::ostream* os)
{
    *os << t.name;
}

class ToldInIdle : public PushWatcherTest, public ::testing::WithParamInterface<Told> {};

// Each line is followed by a change that ends the test's wait: the count of changes then tells
// whether the line was one.
TEST_P(ToldInIdle, OnlyAChangeToTheMailboxCounts)
{
    serve({then(into_idle(), {send_line(GetParam().line), send_line("* 5 EXISTS"), hold()})});
    start_granted();
    const int expected = GetParam().change ? 2 : 1;
    ASSERT_TRUE(eventually([&] { return push_state().changes >= expected; })) << push_state().changes;
    ASSERT_TRUE(eventually([] { return push_state().stage == PushStage::renewing; }))
        << "it did not leave IDLE for the count";
    EXPECT_EQ(push_state().changes, expected);
    EXPECT_EQ(requests(), 0) << "a change asked for a check";
    const std::string wire = peer_->received(0);
    EXPECT_NE(wire.find("A2 EXAMINE INBOX\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("SELECT"), std::string::npos) << wire;
    EXPECT_NE(wire.find("A3 IDLE\r\n"), std::string::npos) << wire;
    EXPECT_EQ(peer_->connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Probe, ToldInIdle,
                         ::testing::Values(Told{"still_here", "* OK Still here", false},
                                           Told{"flags", "* FLAGS (\\Seen \\Answered $Junk)", false},
                                           Told{"alert", "* OK [ALERT] maintenance", false},
                                           Told{"capability", "* CAPABILITY IMAP4rev1 IDLE", false},
                                           Told{"exists", "* 4 EXISTS", true},
                                           Told{"recent", "* 1 RECENT", true},
                                           Told{"fetch", "* 2 FETCH (FLAGS (\\Seen))", true},
                                           Told{"expunge", "* 3 EXPUNGE", true},
                                           Told{"vanished", "* VANISHED 7:9", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushWatcherTest, ItLogsInOnlyAfterACheckHasLoggedIn)
{
    serve({into_idle()});
    start_push_watcher(client);
    ASSERT_TRUE(eventually([] { return parked_at(PushStage::awaiting_login); }));
    push_check_outcome(CheckOutcome::Kind::connect_failed);
    push_check_outcome(CheckOutcome::Kind::login_refused);
    // Neither outcome woke it: it waits where it was, with no connection made.
    EXPECT_TRUE(parked_at(PushStage::awaiting_login));
    EXPECT_EQ(push_state().parked, 1);
    EXPECT_EQ(peer_->connections(), 0) << "it connected before any check logged in";
    push_check_outcome(CheckOutcome::Kind::counted);
    EXPECT_TRUE(eventually([] { return at(PushStage::idling); }));
}

TEST_F(PushWatcherTest, AnAccountWithPushOffParksTheWatcherUntilTheAccountTurnsItOn)
{
    serve({into_idle_counting(2)});
    account_record.push = false;
    start_granted();
    ASSERT_TRUE(eventually([] { return parked_at(PushStage::no_push); }));
    EXPECT_EQ(peer_->connections(), 0);
    // A check read the connection file again, edited meanwhile.
    AccountRecord edited = account_record;
    edited.push = true;
    store_latest_account(edited);
    push_reconnect();
    EXPECT_TRUE(eventually([] { return at(PushStage::idling); }));
    forget_latest_account();
}

TEST_F(PushWatcherTest, WithoutAConnectionFileThereIsNoWatcher)
{
    serve({into_idle()});
    account_record = AccountRecord{};
    start_granted();
    EXPECT_EQ(push_state().stage, PushStage::off);
    EXPECT_EQ(peer_->connections(), 0);
}

TEST_F(PushWatcherTest, AChangedAccountEndsTheSessionAndTheNextIsOnTheLatestAccount)
{
    serve({then(into_idle(), {stay_silent()}),
           then({send_line(kGreeting), expect_line(),
                 send_line("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in"), expect_line(),
                 send_line("A2 OK [READ-ONLY] Examine completed"), expect_line(), send_line("* SEARCH"),
                 send_line("A3 OK Search completed"), expect_line(), send_line("+ idling")},
                {stay_silent()})});
    start_granted();
    ASSERT_TRUE(eventually([] { return at(PushStage::idling); }));
    AccountRecord edited = account_record;
    edited.mailbox = "Archive";
    store_latest_account(edited);
    push_reconnect();
    ASSERT_TRUE(peer_->wait_for_connections(2));
    EXPECT_TRUE(peer_->wait_for_client_close(0)) << "the old session stayed open";
    ASSERT_TRUE(eventually([] { return push_state().sessions == 2 && at(PushStage::idling); }));
    EXPECT_NE(peer_->received(1).find("A2 EXAMINE Archive\r\n"), std::string::npos) << peer_->received(1);
    // Push turned off: the session ends, nothing opens.
    edited.push = false;
    store_latest_account(edited);
    push_reconnect();
    EXPECT_TRUE(peer_->wait_for_client_close(1));
    EXPECT_TRUE(eventually([] { return parked_at(PushStage::no_push); }));
    EXPECT_EQ(peer_->connections(), 2);
    forget_latest_account();
}

struct Loss {
    const char* name;
    pop3::Script after_idle;
};

void PrintTo(const Loss& l, std::ostream* os)
{
    *os << l.name;
}

class LostSession : public PushWatcherTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(LostSession, IsReplacedAfterAPauseAndTheReplacementCountsOnItsOwnSession)
{
    serve({then(into_idle(), GetParam().after_idle), into_idle_counting(4)});
    set_marker_status();
    start_granted();
    ASSERT_TRUE(peer_->wait_for_connections(2)) << "no new connection after the loss";
    ASSERT_TRUE(eventually([] { return push_state().sessions == 2 && at(PushStage::idling); }));
    // What changed while nobody watched is counted on the new session, not by a check.
    EXPECT_EQ(push_state().reads, 1);
    EXPECT_EQ(push_state().shown, 1);
    EXPECT_EQ(push_state().asked, 0);
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(std::string(status_copy().string1), count_words(4).line1);
    EXPECT_EQ(std::string(status_copy().string2), count_words(4).line2);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, LostSession,
    ::testing::Values(Loss{"bye", {send_line("* BYE Server shutting down"), close_connection()}},
                      Loss{"close", {close_connection()}}, Loss{"reset", {pop3::reset_connection()}},
                      Loss{"stray_tagged_reply", {send_line("A9 BAD what"), close_connection()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushWatcherTest, AServerThatKeepsFailingIsTriedWithAGrowingPauseNeverInALoop)
{
    serve({{send_line("* BYE Too many connections"), close_connection()}});
    start_granted();
    // 50, 100, 200, 400, 400 ms...: the pause doubles after each loss up to the longest.
    ASSERT_TRUE(eventually([] { return push_state().pauses.size() >= 6; }));
    const std::vector<int> pauses = push_state().pauses;
    const std::vector<int> first(pauses.begin(), pauses.begin() + 6);
    EXPECT_EQ(first, (std::vector<int>{50, 100, 200, 400, 400, 400}));
    EXPECT_EQ(push_state().asked, 0) << "a session that never stood asked for a check";
}

struct Offer {
    const char* name;
    std::string greeting;
    std::string login_reply;
    pop3::Script rest;
    bool idles;
    bool sends_idle; // IDLE goes out (and is refused, where it does not idle)
};

void PrintTo(const Offer& o, std::ostream* os)
{
    *os << o.name;
}

class IdleOffer : public PushWatcherTest, public ::testing::WithParamInterface<Offer> {};

TEST_P(IdleOffer, TheCapabilitiesAfterTheLoginDecide)
{
    const Offer& o = GetParam();
    serve({then({send_line(o.greeting), expect_line(), send_line(o.login_reply)}, o.rest)});
    start_granted();
    const PushStage expected = o.idles ? PushStage::idling : PushStage::stayed_away;
    ASSERT_TRUE(eventually([&] { return at(expected); })) << static_cast<int>(push_state().stage);
    const std::string wire = peer_->received(0);
    EXPECT_EQ(wire.find(" IDLE\r\n") != std::string::npos, o.sends_idle) << wire;
    if (!o.idles) {
        EXPECT_NE(wire.find(" LOGOUT\r\n"), std::string::npos) << wire;
        ASSERT_TRUE(eventually([] { return parked_at(PushStage::stayed_away); }));
        EXPECT_EQ(peer_->connections(), 1) << "it tried again";
        // A wake from a suspend may find another server: one more look.
        push_reconnect();
        EXPECT_TRUE(peer_->wait_for_connections(2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, IdleOffer,
    ::testing::Values(Offer{"no_idle_at_all",
                            "* OK [CAPABILITY IMAP4rev1] ready",
                            "A1 OK Logged in",
                            {expect_line(), send_line("* CAPABILITY IMAP4rev1 LITERAL+"),
                             send_line("A2 OK done"), expect_line(), send_line("* BYE"),
                             send_line("A3 OK bye")},
                            false,
                            false},
                      Offer{"idle_only_after_the_login",
                            "* OK [CAPABILITY IMAP4rev1] ready",
                            "A1 OK Logged in",
                            {expect_line(), send_line("* CAPABILITY IMAP4rev1 IDLE"), send_line("A2 OK done"),
                             expect_line(), send_line("A3 OK [READ-ONLY] done"), expect_line(),
                             send_line("+ idling"), hold()},
                            true,
                            true},
                      Offer{"idle_gone_after_the_login",
                            kGreeting,
                            "A1 OK [CAPABILITY IMAP4rev1 NAMESPACE] Logged in",
                            {expect_line(), send_line("A2 OK bye")},
                            false,
                            false},
                      Offer{"idle_refused_when_asked",
                            kGreeting,
                            "A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in",
                            {expect_line(), send_line("A2 OK [READ-ONLY] done"), expect_line(),
                             send_line("A3 NO IDLE is not for you"), expect_line(), send_line("A4 OK bye")},
                            false,
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushWatcherTest, ARefusedLoginKeepsItAwayUntilTheNextCheckLogsIn)
{
    serve({{send_line(kGreeting), expect_line(),
            send_line("A1 NO [AUTHENTICATIONFAILED] Authentication failed."), expect_line(),
            send_line("* BYE"), send_line("A2 OK bye")},
           into_idle()});
    start_granted();
    ASSERT_TRUE(peer_->wait_for_connections(1));
    ASSERT_TRUE(eventually([] { return parked_at(PushStage::awaiting_login); }));
    EXPECT_EQ(peer_->connections(), 1) << "it tried the refused login again by itself";
    push_check_outcome(CheckOutcome::Kind::counted);
    EXPECT_TRUE(eventually([] { return at(PushStage::idling); }));
    EXPECT_EQ(peer_->connections(), 2);
}

TEST_F(PushWatcherTest, ACheckRefusedMeanwhileKeepsALostSessionFromComingBack)
{
    serve({then(into_idle(), {hold(), close_connection()}), into_idle()});
    start_granted();
    ASSERT_TRUE(eventually([] { return at(PushStage::idling); }));
    push_check_outcome(CheckOutcome::Kind::login_refused);
    peer_->release();
    ASSERT_TRUE(eventually([] { return parked_at(PushStage::awaiting_login); }));
    EXPECT_EQ(peer_->connections(), 1) << "the lost session came back after a refused check";
}

TEST_F(PushWatcherTest, IdleIsRenewedAndARenewalNeverAnsweredEndsTheConnection)
{
    PushTimes t = push_times();
    t.renew_ms = 150;
    t.answer_ms = 300;
    set_push_times(t);
    // The first session answers two renewals; the second stops answering without closing, as
    // a server whose side is gone; the third is the replacement. The second and third count
    // first, for what changed while no session stood.
    const pop3::Script renewal = {expect_line(), send_line("* OK Still here"),
                                  send_line("A3 OK Idle completed"), expect_line(), send_line("+ idling")};
    const pop3::Script answered =
        then(then(into_idle(), renewal), {expect_line(), send_line("A4 OK Idle completed"), expect_line(),
                                          send_line("+ idling"), close_connection()});
    serve({answered, then(into_idle_counting(2), {stay_silent()}), then(into_idle_counting(2), {hold()})});
    start_granted();
    ASSERT_TRUE(peer_->wait_for_end(0));
    const std::string first = peer_->received(0);
    EXPECT_NE(first.find("A3 IDLE\r\nDONE\r\nA4 IDLE\r\nDONE\r\nA5 IDLE\r\n"), std::string::npos) << first;
    ASSERT_TRUE(peer_->wait_for_connections(3)) << "the silent connection was not replaced";
    EXPECT_NE(peer_->received(1).find("A3 SEARCH UNSEEN\r\nA4 IDLE\r\nDONE\r\n"), std::string::npos)
        << peer_->received(1);
    EXPECT_TRUE(peer_->wait_for_client_close(1));
    EXPECT_TRUE(eventually([] { return push_state().sessions == 3; }));
}

TEST_F(PushWatcherTest, AWakeFromSuspendReplacesTheSessionAtOnce)
{
    PushTimes t = push_times();
    t.first_pause_ms = 60 * 1000; // no pause may delay it
    set_push_times(t);
    serve({then(into_idle(), {stay_silent()}), then(into_idle_counting(1), {hold()})});
    start_granted();
    ASSERT_TRUE(eventually([] { return at(PushStage::idling); }));
    EXPECT_EQ(push_state().reads, 0) << "the first session counted what the check had just counted";
    push_reconnect();
    ASSERT_TRUE(peer_->wait_for_connections(2));
    EXPECT_TRUE(peer_->wait_for_client_close(0));
    ASSERT_TRUE(eventually([] { return push_state().sessions == 2 && at(PushStage::idling); }));
    EXPECT_EQ(push_state().reads, 1);
    EXPECT_EQ(push_state().asked, 0);
}

// A name lookup that hangs until the test lets it go.
std::mutex gate_mu;
std::condition_variable gate_changed;
bool lookup_released = false;
bool lookup_returned = false;

int hanging_lookup(const char*, in_addr* address, std::string*)
{
    std::unique_lock lock(gate_mu);
    gate_changed.wait(lock, [] { return lookup_released; });
    address->s_addr = htonl(INADDR_LOOPBACK);
    lookup_returned = true;
    gate_changed.notify_all();
    return 1;
}

struct Waiting {
    const char* name;
    std::function<bool()> reached;
};

void PrintTo(const Waiting& w, std::ostream* os)
{
    *os << w.name;
}

class EndWhileWaiting : public PushWatcherTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(EndWhileWaiting, TheWatcherEndsAtOnceAndLeavesNothing)
{
    const std::string name = GetParam().name;
    PushTimes t = push_times();
    t.first_pause_ms = 60 * 1000;
    set_push_times(t);
    pop3::FullBacklogListener full;
    if (name == "connecting") {
        ASSERT_TRUE(full.full());
    }
    serve({name == "login"       ? pop3::Script{send_line(kGreeting), stay_silent()}
           : name == "pausing"   ? pop3::Script{close_connection()}
           : name == "handshake" ? pop3::Script{stay_silent()}
           : name == "counting"  ? then(into_idle(), {send_line("* 4 EXISTS"), expect_line(),
                                                      send_line("A3 OK Idle completed"), stay_silent()})
                                 : then(into_idle(), {stay_silent()})});
    if (name == "connecting") {
        server = full.address();
    } else if (name == "handshake") {
        account_record.security = Security::tls;
        account_record.host = "127.0.0.1";
    } else if (name == "looking_up") {
        account_record.host = "imap.test.example";
    }
    NameLookup before = nullptr;
    if (name == "looking_up") {
        std::lock_guard lock(gate_mu);
        lookup_released = lookup_returned = false;
        before = set_name_lookup(hanging_lookup);
    }
    start_push_watcher(client);
    if (name != "awaiting_login") {
        push_check_outcome(CheckOutcome::Kind::counted);
    }
    ASSERT_TRUE(eventually(GetParam().reached)) << "the watcher did not get there";
    const auto since = std::chrono::steady_clock::now();
    stop_push_watcher();
    EXPECT_TRUE(probes_ended(2s)) << "the watcher did not end at once";
    EXPECT_LT(std::chrono::steady_clock::now() - since, 2s);
    if (name == "looking_up") {
        std::unique_lock lock(gate_mu);
        lookup_released = true;
        gate_changed.notify_all();
        gate_changed.wait_for(lock, 10s, [] { return lookup_returned; });
        set_name_lookup(before);
    }
    if (peer_->connections() > 0 && name != "pausing") {
        EXPECT_TRUE(peer_->wait_for_client_close(0)) << "its connection was left open";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, EndWhileWaiting,
    ::testing::Values(Waiting{"awaiting_login",
                              [] { return push_state().stage == PushStage::awaiting_login; }},
                      Waiting{"looking_up",
                              [] {
                                  const PushState s = push_state();
                                  return s.stage == PushStage::opening && s.opening == CheckStage::looking_up;
                              }},
                      Waiting{"connecting",
                              [] {
                                  const PushState s = push_state();
                                  return s.stage == PushStage::opening && s.opening == CheckStage::connecting;
                              }},
                      Waiting{"handshake",
                              [] {
                                  const PushState s = push_state();
                                  return s.stage == PushStage::opening && s.opening == CheckStage::handshake;
                              }},
                      Waiting{"login",
                              [] {
                                  const PushState s = push_state();
                                  return s.stage == PushStage::opening && s.opening == CheckStage::login;
                              }},
                      Waiting{"idling", [] { return push_state().stage == PushStage::idling; }},
                      Waiting{"counting", [] { return push_state().stage == PushStage::counting; }},
                      Waiting{"pausing", [] { return push_state().stage == PushStage::pausing; }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace probe_test
