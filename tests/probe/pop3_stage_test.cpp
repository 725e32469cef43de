// Where a run of the modern conversation stood when it was ended from outside, as its target
// tells a watcher: yotra-account --check names what never came from it (no greeting from a port
// that speaks TLS at once, no answer to STLS, ...). The stage follows the run and stays where
// the kill met it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "eventually.h"
#include "loopback.h"
#include "pm/dos.h"
#include "pop3_peer.h"
#include "probe/check_run.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

namespace probe_test {
namespace {

using namespace std::chrono_literals;
using pop3::expect_line;
using pop3::send_line;
using pop3::stay_silent;

// Shared with the run's thread, so that a run that never returns does not outlive it.
struct StagedRun {
    CheckTarget target;
    std::atomic<CheckStage> stage{CheckStage::looking_up};
    std::atomic<bool> returned{false};
    CheckOutcome outcome; // written before `returned`
    TID tid = 0;
};

void staged_entry(void* arg)
{
    const std::unique_ptr<std::shared_ptr<StagedRun>> holder(static_cast<std::shared_ptr<StagedRun>*>(arg));
    StagedRun& run = **holder;
    const int sock = open_socket();
    run.outcome = run_conversation(sock, run.target);
    close_socket(sock);
    run.returned = true;
}

std::shared_ptr<StagedRun> start(const sockaddr_in& address, Security security,
                                 Protocol protocol = Protocol::pop3)
{
    auto run = std::make_shared<StagedRun>();
    run->target.protocol = protocol;
    run->target.security = security;
    run->target.host = "127.0.0.1";
    run->target.address = address;
    run->target.user = "alice";
    run->target.pass = "s3cret";
    run->target.stage = &run->stage;
    auto* arg = new std::shared_ptr<StagedRun>(run);
    run->tid = _beginthread(staged_entry, nullptr, 65536, arg);
    if (run->tid == static_cast<TID>(-1)) {
        delete arg;
        ADD_FAILURE() << "_beginthread failed";
    }
    return run;
}

bool received(const pop3::Peer& peer, const std::string& text)
{
    return peer.record(0).received.find(text) != std::string::npos;
}

struct Waiting {
    const char* name;
    Security security;
    pop3::Script script;
    std::function<bool(const pop3::Peer&)> reached; // what the peer sees once the run waits there
    CheckStage stage;
    Protocol protocol = Protocol::pop3;
};

void PrintTo(const Waiting& w, std::ostream* os)
{
    *os << w.name;
}

pop3::Script logged_in(pop3::Script rest)
{
    pop3::Script s{send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line()};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

const std::string kImapGreeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready";

std::vector<Waiting> waiting_places()
{
    const auto accepted = [](const pop3::Peer& p) { return p.connections() == 1; };
    return {
        // A port that speaks TLS at once waits for the client's hello and sends no greeting.
        {"plain_client_on_a_silent_port", Security::none, {stay_silent()}, accepted, CheckStage::greeting},
        {"stls_client_on_a_silent_port", Security::starttls, {stay_silent()}, accepted, CheckStage::greeting},
        {"tls_client_on_a_silent_port",
         Security::tls,
         {stay_silent()},
         [](const pop3::Peer& p) { return !p.record(0).received.empty(); },
         CheckStage::handshake},
        {"stls_unanswered",
         Security::starttls,
         {send_line("+OK ready"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "STLS\r\n"); },
         CheckStage::stls},
        {"stls_accepted_then_silence",
         Security::starttls,
         {send_line("+OK ready"), expect_line(), send_line("+OK Begin TLS negotiation"), stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.size() > 6; },
         CheckStage::handshake},
        {"user_unanswered",
         Security::none,
         {send_line("+OK ready"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "USER alice\r\n"); },
         CheckStage::user},
        {"pass_unanswered",
         Security::none,
         {send_line("+OK ready"), expect_line(), send_line("+OK"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "PASS "); },
         CheckStage::pass},
        {"stat_unanswered", Security::none, logged_in({send_line("+OK Logged in."), stay_silent()}),
         [](const pop3::Peer& p) { return received(p, "STAT\r\n"); }, CheckStage::stat},
        {"quit_unanswered", Security::none, logged_in({send_line("+OK alice has 2 messages"), stay_silent()}),
         [](const pop3::Peer& p) { return received(p, "QUIT\r\n"); }, CheckStage::quit},
        // IMAP: a port that speaks TLS at once (993) sends no greeting either.
        {"imap_plain_client_on_a_silent_port",
         Security::none,
         {stay_silent()},
         accepted,
         CheckStage::greeting,
         Protocol::imap},
        {"imap_capability_unanswered",
         Security::none,
         {send_line("* OK ready"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A1 CAPABILITY\r\n"); },
         CheckStage::capability,
         Protocol::imap},
        {"imap_starttls_unanswered",
         Security::starttls,
         {send_line("* OK ready"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A1 STARTTLS\r\n"); },
         CheckStage::stls,
         Protocol::imap},
        {"imap_starttls_accepted_then_silence",
         Security::starttls,
         {send_line("* OK ready"), expect_line(), send_line("A1 OK Begin TLS negotiation now."),
          stay_silent()},
         [](const pop3::Peer& p) { return p.record(0).received.size() > 13; },
         CheckStage::handshake,
         Protocol::imap},
        {"imap_login_unanswered",
         Security::none,
         {send_line(kImapGreeting), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A1 AUTHENTICATE PLAIN "); },
         CheckStage::login,
         Protocol::imap},
        {"imap_login_continuation_unanswered",
         Security::none,
         {send_line("* OK [CAPABILITY IMAP4rev1] ready"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A1 LOGIN "); },
         CheckStage::login,
         Protocol::imap},
        {"imap_status_unanswered",
         Security::none,
         {send_line(kImapGreeting), expect_line(), send_line("A1 OK"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A2 STATUS INBOX (MESSAGES UNSEEN)\r\n"); },
         CheckStage::status,
         Protocol::imap},
        {"imap_logout_unanswered",
         Security::none,
         {send_line(kImapGreeting), expect_line(), send_line("A1 OK"), expect_line(),
          send_line("* STATUS INBOX (UNSEEN 1)"), send_line("A2 OK"), stay_silent()},
         [](const pop3::Peer& p) { return received(p, "A3 LOGOUT\r\n"); },
         CheckStage::logout,
         Protocol::imap},
    };
}

class CheckStageAtTheKill : public ::testing::TestWithParam<Waiting> {
  protected:
    void SetUp() override { set_tls_module(YOTRA_TLS_MODULE); }
};

TEST_P(CheckStageAtTheKill, NamesWhatTheRunWaitedFor)
{
    const Waiting& w = GetParam();
    pop3::Peer peer(w.script);
    const auto run = start(peer.address(), w.security, w.protocol);
    ASSERT_TRUE(eventually([&] { return w.reached(peer) && run->stage.load() == w.stage; }))
        << "the run did not get there; its stage is " << static_cast<int>(run->stage.load());
    ASSERT_EQ(DosKillThread(run->tid), NO_ERROR);
    ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s)) << "the killed run did not return";
    EXPECT_EQ(run->stage.load(), w.stage) << "the end of the run moved the stage";
}

INSTANTIATE_TEST_SUITE_P(Probe, CheckStageAtTheKill, ::testing::ValuesIn(waiting_places()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckStage, ConnectingWhileTheServerDoesNotAnswerTheRequest)
{
    const pop3::FullBacklogListener listener;
    ASSERT_TRUE(listener.full());
    const auto run = start(listener.address(), Security::none);
    ASSERT_TRUE(eventually([&] {
        return pop3::connecting_to(ntohs(listener.address().sin_port)) &&
               run->stage.load() == CheckStage::connecting;
    }));
    ASSERT_EQ(DosKillThread(run->tid), NO_ERROR);
    ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s));
    EXPECT_EQ(run->stage.load(), CheckStage::connecting);
    EXPECT_EQ(run->outcome.kind, CheckOutcome::Kind::connect_failed);
}

} // namespace
} // namespace probe_test
