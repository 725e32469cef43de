// A run of the modern conversation that the watchdog kills wherever it waits, TLS included:
// it returns at once, closes its connection, ends its TLS session (the module goes with it),
// and nothing of it reaches the status afterwards.

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "mapped_file.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe/name_lookup.h"
#include "probe_fixture.h"
#include "process_state.h"
#include "silent_tls_fixture.h"

namespace probe_test {
namespace {

using pop3::expect_line;
using pop3::send_bytes;
using pop3::send_line;
using pop3::stay_silent;

// The comparison is strict: 0 asks for any byte at all, and 6, the length of "STLS\r\n", asks for
// the first byte sent after that command.
bool received_more_than(const pop3::Peer& peer, std::size_t count)
{
    return peer.record(0).received.size() > count;
}

// One place where a run hangs: the script plays up to it and then stays silent, and `reached`
// tells from the peer's side when the run has got that far.
struct Blocked {
    const char* name;
    Security security;
    pop3::Script script;
    std::function<bool(const pop3::Peer&)> reached; // the run is blocked there
    Protocol protocol = Protocol::pop3;
};

void PrintTo(const Blocked& b, std::ostream* os)
{
    *os << b.name;
}

// The capabilities stand in the greeting, so the client's first command is already the login or
// STARTTLS, with the tag A1 that the scripts answer. After the bare greeting in one row, A1 goes
// to CAPABILITY instead.
const std::string kImapGreeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR STARTTLS AUTH=PLAIN] ready";

// A TLS record header that promises 64 bytes of a handshake, and 10 of them.
const std::string kHalfRecord = std::string("\x16\x03\x03\x00\x40", 5) + std::string(10, '\x02');

// Each `reached` looks for the last thing the client sends before it hangs, such as STAT or
// STATUS. Where a greeting never completes, the client has nothing to send, so the connection
// itself is the only sign. A new row needs a condition that cannot hold earlier, or the kill would
// land in a different wait than the one its name gives.
std::vector<Blocked> blocked_places()
{
    return {
        {"tls_server_never_answers_the_handshake",
         Security::tls,
         {stay_silent()},
         [](const pop3::Peer& p) { return received_more_than(p, 0); }},
        {"tls_server_stops_inside_the_handshake",
         Security::tls,
         {send_bytes(kHalfRecord), stay_silent()},
         [](const pop3::Peer& p) { return received_more_than(p, 0); }},
        {"stls_accepted_then_silence",
         Security::starttls,
         {send_line("+OK ready"), expect_line(), send_line("+OK Begin TLS negotiation"), stay_silent()},
         [](const pop3::Peer& p) { return received_more_than(p, 6); }},
        {"plain_server_never_greets",
         Security::none,
         {stay_silent()},
         [](const pop3::Peer& p) { return p.connections() == 1; }},
        // Part of a line read ahead, the rest never coming.
        {"greeting_cut_short",
         Security::none,
         {send_bytes("+OK POP3 rea"), stay_silent()},
         [](const pop3::Peer& p) { return p.connections() == 1; }},
        {"long_greeting_cut_short",
         Security::none,
         {send_bytes("+OK " + std::string(20000, 'x')), stay_silent()},
         [](const pop3::Peer& p) { return p.connections() == 1; }},
        {"no_reply_to_stat",
         Security::none,
         {send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line(), send_line("+OK Logged in."),
          stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.find("STAT\r\n") != std::string::npos; }},
        // The same hangs in IMAP: after the greeting, at the login, at STATUS, inside a literal.
        {"imap_silent_after_the_greeting",
         Security::none,
         {send_line("* OK IMAP ready"), stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received == "A1 CAPABILITY\r\n"; },
         Protocol::imap},
        {"imap_response_cut_short",
         Security::none,
         {send_line(kImapGreeting), expect_line(), send_bytes("A1 OK Logged in\r\n* STATUS INBOX (UNS"),
          stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.find("STATUS") != std::string::npos; },
         Protocol::imap},
        {"imap_no_reply_to_the_login",
         Security::none,
         {send_line(kImapGreeting), stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.find("AUTHENTICATE") != std::string::npos; },
         Protocol::imap},
        {"imap_no_reply_to_status",
         Security::none,
         {send_line(kImapGreeting), expect_line(), send_line("A1 OK Logged in"), stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.find("STATUS") != std::string::npos; },
         Protocol::imap},
        {"imap_literal_that_never_ends",
         Security::none,
         {send_line(kImapGreeting), expect_line(), send_line("A1 OK Logged in"), expect_line(),
          send_bytes("* STATUS {60000}\r\nINB"), stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.find("STATUS") != std::string::npos; },
         Protocol::imap},
        {"imap_starttls_accepted_then_silence",
         Security::starttls,
         {send_line(kImapGreeting), expect_line(), send_line("A1 OK Begin TLS negotiation now."),
          stay_silent()},
         [](const pop3::Peer& p) { return received_more_than(p, std::strlen("A1 STARTTLS\r\n")); },
         Protocol::imap},
    };
}

// ProbeTest is also used without parameters further down, so the parameter is added here and not
// in the fixture.
class KilledPop3Run : public ProbeTest, public ::testing::WithParamInterface<Blocked> {};

TEST_P(KilledPop3Run, ReturnsAtOnceClosesItsConnectionAndPublishesNothing)
{
    const Blocked& b = GetParam();
    pop3::Peer peer(b.script);
    set_account(peer.address(), 1, 1);
    account_record = {true, "alice", "127.0.0.1", b.security, "", b.protocol, "INBOX"};
    // Taken once the peer is set up and before the run starts, so that what the peer already holds
    // open is part of the baseline and not blamed on the run.
    const int descriptors_before = open_descriptors();

    const auto run = start_killable();
    // A kill before this point would test some other wait, so the test stops here if the place is
    // not reached.
    ASSERT_TRUE(eventually([&] { return b.reached(peer); })) << "the run did not get there";
    kill_as_the_watchdog(*run);
    // A fatal assertion inside a helper returns only from that helper; this check makes the test
    // stop as well.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(peer.wait_for_client_close(0, 2s)) << "the connection was not closed";
    // Polled, since descriptors may be closed a little after the kill.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << "a descriptor of the run is still open";
    // Without TLS the password rightly crosses in the clear, as in the row that hangs at STAT, so
    // only the other rows are checked.
    if (b.security != Security::none) {
        EXPECT_EQ(peer.record(0).received.find(kPass), std::string::npos)
            << "the password went out in the clear";
    }
    // Asked once, without polling: the module has to be gone by now, not just some time later.
    EXPECT_FALSE(mapped("libgnutls")) << "the killed run left the TLS module loaded";

    // Comes last, so that anything the run might still publish while it winds down has had time to
    // show.
    expect_only_the_watchdogs_status();
}

// The handshake is done and the session stands; the server never greets.
TEST_F(SilentTlsTest, KilledWhileReadingInsideTheSessionEndsItAndItsConnection)
{
    // The handshake has to succeed here, so the account names the test authority's CA file.
    account_record = {true, "alice", "localhost", Security::tls, authority_->cafile()};
    const int descriptors_before = open_descriptors();

    const auto run = start_killable();
    ASSERT_TRUE(server_->wait_for_session(10s)) << "the handshake did not complete";
    // Shows that the name matches while a session stands; otherwise the check for its absence
    // below could pass without proving anything.
    EXPECT_TRUE(mapped("libgnutls"));
    kill_as_the_watchdog(*run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(server_->wait_for_close(5s)) << "the connection was not closed";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << "a descriptor of the run is still open";
    EXPECT_FALSE(mapped("libgnutls")) << "the killed run did not end its session";

    expect_only_the_watchdogs_status();
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Probe, KilledPop3Run, ::testing::ValuesIn(blocked_places()),
                         [](const auto& info) { return std::string(info.param.name); });

// A name lookup that hangs until the test lets it go, as a lookup of a dead name server does.
std::mutex gate_mu;
// The three flags are guarded by gate_mu and signalled through this condition. They live at
// namespace level because the lookup's signature has no room for a context argument.
std::condition_variable gate_changed;
bool lookup_entered = false;
bool lookup_released = false;
bool lookup_returned = false;

int hanging_lookup(const char*, in_addr* address, std::string*)
{
    std::unique_lock lock(gate_mu);
    lookup_entered = true;
    gate_changed.notify_all();
    // Waiting gives up the mutex, so the test can take it to see `lookup_entered` and later set
    // `lookup_released`. The predicate also covers spurious wake-ups.
    gate_changed.wait(lock, [] { return lookup_released; });
    // The answer is a usable address, the loopback one where the peer listens, so a run that
    // wrongly went on would really connect and be counted.
    address->s_addr = htonl(INADDR_LOOPBACK);
    lookup_returned = true;
    return 1;
}

TEST_F(ProbeTest, KilledWhileTheNameLookupHangsReturnsAtOnceAndConnectsNowhere)
{
    // The account asks for TLS but the peer speaks plain text; that does not matter, as only the
    // number of connections is examined.
    pop3::Peer peer({send_line("+OK ready")});
    set_account(peer.address(), 1, 1);
    account_record = {true, "alice", "pop.test.example", Security::tls, ""};
    const NameLookup before = set_name_lookup(hanging_lookup);
    {
        std::lock_guard lock(gate_mu);
        // The flags outlive a single run of the test, so a repeated run would otherwise find the
        // gate already open.
        lookup_entered = lookup_released = lookup_returned = false;
    }
    const int descriptors_before = open_descriptors();
    // Like the descriptors, counted with the peer running, so that only threads added by the run
    // or its lookup stand out.
    const int threads_before = process_threads();

    const auto run = start_killable();
    {
        std::unique_lock lock(gate_mu);
        // Makes sure the kill lands inside the lookup and not before it; the wait returns the
        // predicate's value, so a time-out fails the test.
        ASSERT_TRUE(gate_changed.wait_for(lock, 10s, [] { return lookup_entered; }));
    }
    ASSERT_EQ(DosKillThread(run->tid), NO_ERROR);
    // The test writes the time-out status itself, and the checks at the end expect to find it
    // unchanged.
    set_status("time", "out", ID_BMP_FAULT);
    const auto killed_at = std::chrono::steady_clock::now();
    // The lookup is still held here, so a return cannot be due to its ending. The wait allows 5
    // seconds, but the run passes only if it took less than 1.
    ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s)) << "the killed run did not return";
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);

    // The lookup ends later; its answer goes nowhere, and nothing of it stays behind.
    {
        std::lock_guard lock(gate_mu);
        // Set only after the return has been timed; releasing earlier would let a run that waits
        // for its lookup pass.
        lookup_released = true;
    }
    gate_changed.notify_all();
    // The flag is read under the mutex because the lookup sets it on another thread.
    EXPECT_TRUE(eventually([] {
        std::lock_guard lock(gate_mu);
        return lookup_returned;
    }));
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << "a descriptor of the run or its lookup is still open";
    // With the run's threads all gone nothing of it can connect any more; a connection it made
    // is in the peer's hands once the listener holds nothing unaccepted.
    EXPECT_TRUE(eventually([&] { return process_threads() <= threads_before; }))
        << "a thread of the run or its lookup is still there";
    ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
    // Meaningful only after the waits above: the lookup has answered, the added threads are gone
    // and the accept queue is empty, so no connection can still be on its way.
    EXPECT_EQ(peer.connections(), 0) << "the killed run connected after its lookup";
    EXPECT_STREQ(status_copy().string1, "time");
    EXPECT_EQ(arrivals().paints, 0);
    set_name_lookup(before);
}

} // namespace
} // namespace probe_test
