// A run that the watchdog kills wherever it waits: it returns at once, closes its connection,
// and nothing of it reaches the status, the message or the window afterwards.

#include <functional>
#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe_fixture.h"
#include "process_state.h"

namespace probe_test {
namespace {

using pop3::answer_every_line;
using pop3::expect_line;
using pop3::send_line;
using pop3::send_slowly;
using pop3::stay_silent;

// Where the run is blocked when the kill comes.
struct Blocked {
    const char* name;
    pop3::Script script;                            // empty: connect to a listener whose backlog is full
    std::function<bool(const pop3::Peer&)> reached; // the run is there
};

void PrintTo(const Blocked& b, std::ostream* os)
{
    *os << b.name;
}

std::vector<Blocked> blocked_places()
{
    return {
        {"in_connect", {}, nullptr},
        {"reading_the_greeting_of_a_silent_server",
         {stay_silent()},
         [](const pop3::Peer& peer) { return peer.connections() == 1; }},
        {"inside_a_line_that_keeps_coming",
         {send_slowly("+OK " + std::string(150, 'x') + "\r\n", 20ms)},
         [](const pop3::Peer& peer) { return peer.connections() == 1; }},
        {"resending_the_user_line",
         {send_line("+OK ready"), answer_every_line("-ERR who?")},
         [](const pop3::Peer& peer) { return peer.record(0).lines.size() >= 5; }},
        {"resending_the_password_line",
         {send_line("+OK ready"), expect_line(), send_line("+OK"),
          answer_every_line("-ERR No username given.")},
         [](const pop3::Peer& peer) { return peer.record(0).lines.size() >= 6; }},
    };
}

class KilledRun : public ProbeTest, public ::testing::WithParamInterface<Blocked> {};

TEST_P(KilledRun, ReturnsAtOnceClosesItsConnectionAndPublishesNothing)
{
    const Blocked& b = GetParam();
    std::unique_ptr<pop3::Peer> peer;
    std::unique_ptr<pop3::FullBacklogListener> full;
    sockaddr_in address{};
    if (b.script.empty()) {
        full = std::make_unique<pop3::FullBacklogListener>();
        ASSERT_TRUE(full->full()) << "could not fill the listener's backlog";
        address = full->address();
    } else {
        peer = std::make_unique<pop3::Peer>(b.script);
        address = peer->address();
    }
    set_account(address, 1, 1);
    const int descriptors_before = open_descriptors();

    const auto run = start_killable();
    ASSERT_TRUE(eventually([] { return nolp_on == 1; })) << "the run did not start";
    if (b.reached) {
        ASSERT_TRUE(eventually([&] { return b.reached(*peer); })) << "the run did not get there";
    } else {
        ASSERT_TRUE(eventually([&] { return pop3::connecting_to(ntohs(address.sin_port)); }))
            << "the run did not get to wait in connect";
    }
    kill_as_the_watchdog(*run);
    ASSERT_FALSE(HasFatalFailure());
    if (peer) {
        EXPECT_TRUE(peer->wait_for_client_close(0)) << "the connection was not closed";
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << "a descriptor of the run is still open";
    expect_only_the_watchdogs_status();
}

INSTANTIATE_TEST_SUITE_P(Probe, KilledRun, ::testing::ValuesIn(blocked_places()),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed before its first act publishes nothing at all, not even its start.
TEST_F(ProbeTest, RunKilledBeforeItsStartPublishesNothing)
{
    pop3::Peer peer({pop3::send_line("+OK ready"), pop3::answer_every_line("+OK alice has 2 messages")});
    set_account(peer.address(), 1, 1);
    set_marker_status();
    // Holding the status lock keeps the run from publishing its start before the kill lands.
    std::shared_ptr<KillableRun> run;
    {
        std::lock_guard lock(status_lock);
        run = start_killable();
        ASSERT_EQ(DosKillThread(run->tid), NO_ERROR);
    }
    ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s));
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "before");
    EXPECT_STREQ(status.string2, "run");
    EXPECT_EQ(msg_copy(), "left over");
    EXPECT_EQ(nolp_on, 0);
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 0);
    // It may have got as far as the handshake, but it sends nothing and closes. Once the
    // listener holds nothing unaccepted, the peer has seen whatever connection there was.
    ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
    if (peer.connections() > 0) {
        EXPECT_TRUE(peer.wait_for_client_close(0));
        EXPECT_EQ(peer.received(0), "");
    }
}

} // namespace
} // namespace probe_test
