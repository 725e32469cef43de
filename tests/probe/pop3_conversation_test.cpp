// The conversation of today's servers against the scripted peer, as the connection file asks
// for it: the bytes on the wire, the status and the message for each outcome. One login
// attempt, STAT when the reply to PASS states no count, QUIT at the end.
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "exchange_fixture.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe/check_run.h"
#include "probe/name_lookup.h"
#include "probe/readline.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

struct Exchange {
    const char* name;
    Security security;
    pop3::Script script;
    Expected status;
    std::string verbose_message; // shown only with verbose; for a TLS failure its start, the
                                 // rest being the TLS module's own wording
    std::string wire;
    int mail = 1;
    bool tls = false; // a handshake began: the wire holds TLS records, not the lines above
};

void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << e.name;
}

const std::string kUser = "USER alice\r\n";
const std::string kPassword = "PASS s3cret\r\n";
const std::string kQuit = "QUIT\r\n";
const std::string kJunk = "Schrott vom Server (statt # mails):\n";

// Greeting, USER, PASS answered with `reply`, then whatever follows.
pop3::Script after_login(const std::string& reply, pop3::Script rest)
{
    pop3::Script s{send_line("+OK POP3 ready"), expect_line(), send_line("+OK"), expect_line(),
                   send_line(reply)};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

pop3::Script quit()
{
    return {expect_line(), send_line("+OK Logging out."), close_connection()};
}

std::vector<Exchange> exchanges()
{
    pop3::Script stat_then_quit = {expect_line(), send_line("+OK 3 1290")};
    const pop3::Script ending = quit();
    stat_then_quit.insert(stat_then_quit.end(), ending.begin(), ending.end());
    return {
        {"count_in_the_reply_to_pass",
         Security::none,
         after_login("+OK alice has 2 messages (980 octets)", quit()),
         {" 2", "mails", ID_BMP_MAIL},
         "",
         kUser + kPassword + kQuit},
        {"count_from_stat",
         Security::none,
         after_login("+OK Logged in.", stat_then_quit),
         {" 3", "mails", ID_BMP_MAIL},
         "",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"one_message_from_stat",
         Security::none,
         after_login("+OK Logged in.",
                     {expect_line(), send_line("+OK 1 320"), expect_line(), send_line("+OK")}),
         {"one", "mail", ID_BMP_MAIL},
         "",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"empty_mailbox_from_stat",
         Security::none,
         after_login("+OK Logged in.",
                     {expect_line(), send_line("+OK 0 0"), expect_line(), send_line("+OK")}),
         {"no", "mail", ID_BMP_NOMAIL},
         "",
         kUser + kPassword + "STAT\r\n" + kQuit},
        // One attempt: the password goes out once, then QUIT; no resend.
        // The reader keeps 198 characters of a line: "has 4242" loses its last two digits to the
        // cut, so the count comes from STAT rather than as 42.
        {"count_cut_by_a_long_reply_comes_from_stat",
         Security::none,
         after_login("+OK " + std::string(188, 'x') + "has 4242 messages", stat_then_quit),
         {" 3", "mails", ID_BMP_MAIL},
         "",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"count_before_the_cut_of_a_long_reply",
         Security::none,
         after_login("+OK alice has 5 messages " + std::string(250, 'y'), quit()),
         {" 5", "mails", ID_BMP_MAIL},
         "",
         kUser + kPassword + kQuit},
        {"password_refused_once",
         Security::none,
         after_login("-ERR [AUTH] Authentication failed.", quit()),
         {"server", "refused", ID_BMP_NEUTRAL},
         "Login refused:\n-ERR [AUTH] Authentication failed.",
         kUser + kPassword + kQuit},
        {"user_refused_once",
         Security::none,
         {send_line("+OK POP3 ready"), expect_line(), send_line("-ERR no such user"), expect_line(),
          send_line("+OK")},
         {"server", "refused", ID_BMP_NEUTRAL},
         "Login refused:\n-ERR no such user",
         kUser + kQuit},
        // The response codes of RFC 2449 and RFC 3206: the status is the refused login's, the
        // message says what the code means.
        {"user_in_the_clear_refused_with_auth",
         Security::none,
         {send_line("+OK POP3 ready"), expect_line(),
          send_line("-ERR [AUTH] Plaintext authentication disallowed"), expect_line(), send_line("+OK")},
         {"server", "refused", ID_BMP_NEUTRAL},
         "No USER in the clear:\n-ERR [AUTH] Plaintext authentication disallowed",
         kUser + kQuit},
        {"mailbox_in_use",
         Security::none,
         after_login("-ERR [IN-USE] Mailbox in use", quit()),
         {"server", "refused", ID_BMP_NEUTRAL},
         "Mailbox in use elsewhere:\n-ERR [IN-USE] Mailbox in use",
         kUser + kPassword + kQuit},
        {"login_delay",
         Security::none,
         after_login("-ERR [LOGIN-DELAY] Wait 15 minutes between logins", quit()),
         {"server", "refused", ID_BMP_NEUTRAL},
         "Too soon for a login (-t):\n-ERR [LOGIN-DELAY] Wait 15 minutes between logins",
         kUser + kPassword + kQuit},
        {"lasting_problem_at_user",
         Security::none,
         {send_line("+OK POP3 ready"), expect_line(), send_line("-ERR [SYS/PERM] Account disabled"),
          expect_line(), send_line("+OK")},
         {"server", "refused", ID_BMP_NEUTRAL},
         "Lasting server problem:\n-ERR [SYS/PERM] Account disabled",
         kUser + kQuit},
        {"temporary_problem_at_stat",
         Security::none,
         after_login("+OK Logged in.", {expect_line(), send_line("-ERR [SYS/TEMP/QUOTA] Try later"),
                                        expect_line(), send_line("+OK")}),
         {"server", "refused", ID_BMP_NEUTRAL},
         "Temporary server problem:\n-ERR [SYS/TEMP/QUOTA] Try later",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"unknown_code_as_a_refused_login",
         Security::none,
         after_login("-ERR [X-PAY-FIRST] Subscription ended", quit()),
         {"server", "refused", ID_BMP_NEUTRAL},
         "Login refused:\n-ERR [X-PAY-FIRST] Subscription ended",
         kUser + kPassword + kQuit},
        // The message keeps its first 119 characters: the heading and the start of the line.
        {"long_line_with_a_code_is_cut",
         Security::none,
         after_login("-ERR [IN-USE] " + std::string(150, 'x'), quit()),
         {"server", "refused", ID_BMP_NEUTRAL},
         ("Mailbox in use elsewhere:\n-ERR [IN-USE] " + std::string(150, 'x')).substr(0, 119),
         kUser + kPassword + kQuit},
        {"stat_refused",
         Security::none,
         after_login("+OK Logged in.",
                     {expect_line(), send_line("-ERR mailbox busy"), expect_line(), send_line("+OK")}),
         {"server", "refused", ID_BMP_NEUTRAL},
         kJunk + "-ERR mailbox busy",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"stat_without_count",
         Security::none,
         after_login("+OK Logged in.",
                     {expect_line(), send_line("+OK fine"), expect_line(), send_line("+OK")}),
         {"server", "refused", ID_BMP_NEUTRAL},
         kJunk + "+OK fine",
         kUser + kPassword + "STAT\r\n" + kQuit},
        {"closed_after_stat",
         Security::none,
         after_login("+OK Logged in.", {expect_line(), close_connection()}),
         {"Net", "down", ID_BMP_FAULT},
         "Fehler beim Socket-Lesen",
         kUser + kPassword + "STAT\r\n"},
        // A bad greeting is a status: the program goes on (the old conversation's box would
        // end it).
        {"bad_greeting_is_net_down",
         Security::none,
         {send_line("-ERR go away")},
         {"Net", "down", ID_BMP_FAULT},
         "No +OK greeting:\n-ERR go away",
         ""},
        {"bad_greeting_with_a_code",
         Security::none,
         {send_line("-ERR [SYS/TEMP] Too many connections")},
         {"Net", "down", ID_BMP_FAULT},
         "Temporary server problem:\n-ERR [SYS/TEMP] Too many connections",
         ""},
        // Before STLS the greeting is unprotected: anyone on the path can send this one.
        {"bad_greeting_before_stls",
         Security::starttls,
         {send_line("-ERR go away")},
         {"Net", "down", ID_BMP_FAULT},
         "No +OK greeting:\n-ERR go away",
         ""},
        {"mail_off_sends_nothing",
         Security::none,
         {send_line("+OK POP3 ready")},
         {"Net", "up", ID_BMP_NEUTRAL},
         "",
         "",
         0},
        // Never on in the clear: a refused STLS ends the check before the user name goes out.
        {"stls_refused",
         Security::starttls,
         {send_line("+OK POP3 ready"), expect_line(), send_line("-ERR STLS not available")},
         {"Net", "down", ID_BMP_FAULT},
         "STLS refused:\n-ERR STLS not available",
         "STLS\r\n"},
        {"stls_refused_with_a_code",
         Security::starttls,
         {send_line("+OK POP3 ready"), expect_line(), send_line("-ERR [SYS/TEMP] TLS not ready")},
         {"Net", "down", ID_BMP_FAULT},
         "Temporary server problem:\n-ERR [SYS/TEMP] TLS not ready",
         "STLS\r\n"},
        // More behind "+OK" to STLS, before the handshake: what an attacker on the path injects
        // so that it is read as if TLS had protected it (RFC 2595 4). Nothing more goes out.
        {"data_behind_the_stls_ok",
         Security::starttls,
         {send_line("+OK POP3 ready"), expect_line(),
          send_bytes("+OK Begin TLS negotiation\r\n+OK alice has 5 messages\r\n"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "Data before TLS after STLS:\n+OK alice has 5 messages",
         "STLS\r\n"},
        // Whatever answers the handshake after "+OK" to STLS must be TLS; here it is not. The
        // client's hello always holds a line feed (its supported_groups extension is type 10),
        // so the peer answers it only once it came.
        {"plain_text_after_stls",
         Security::starttls,
         {send_line("+OK POP3 ready"), expect_line(), send_line("+OK Begin TLS negotiation"), expect_line(),
          send_line("+OK alice has 5 messages"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "Plain text, not TLS:\n+OK alice has 5 messages",
         "",
         1,
         true},
        // A line no server sends ends the check once it runs beyond the bound, with no QUIT into
        // the middle of it; not the greeting's time-out that it once ran into.
        {"greeting_beyond_any_line",
         Security::none,
         {send_bytes("+OK " + std::string(kServerLineLimit, 'x') + "\r\n"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "A line of the server longer than 65536 bytes",
         ""},
        {"endless_reply_to_pass",
         Security::none,
         after_login("-ERR " + std::string(3 * kServerLineLimit, 'x'), {close_connection()}),
         {"Net", "down", ID_BMP_FAULT},
         "A line of the server longer than 65536 bytes",
         kUser + kPassword},
        // Below the bound a long line is read to its end, as it always was.
        {"long_greeting_within_the_bound",
         Security::none,
         {send_line("+OK " + std::string(kServerLineLimit - 8, 'x')), expect_line(), send_line("+OK"),
          expect_line(), send_line("+OK alice has 2 messages"), expect_line(), send_line("+OK bye")},
         {" 2", "mails", ID_BMP_MAIL},
         "",
         kUser + kPassword + kQuit},
        {"no_tls_on_a_tls_port",
         Security::tls,
         {send_line("+OK POP3 ready"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "Plain text, not TLS:\n+OK POP3 ready",
         "",
         1,
         true},
    };
}

class Pop3Exchange : public ExchangeTest<Exchange> {};

TEST_P(Pop3Exchange, LeavesStatusWireAndWindowRequests)
{
    const auto& [e, verbose_flag] = GetParam();
    pop3::Peer peer(e.script);
    set_account(peer.address(), e.mail, verbose_flag ? 1 : 0);
    account_record = {true, "alice", "127.0.0.1", e.security, ""};
    set_marker_status();

    ASSERT_TRUE(run_probe()) << "the run did not end";

    expect_status(e.status);
    const std::string message = msg_copy();
    if (!verbose_flag) {
        EXPECT_EQ(message, "");
    } else if (e.verbose_message.ends_with(": ")) {
        EXPECT_EQ(message.rfind(e.verbose_message, 0), 0u) << message;
        EXPECT_GT(message.size(), e.verbose_message.size()) << "no reason given";
    } else {
        EXPECT_EQ(message, e.verbose_message);
    }
    EXPECT_EQ(nolp_on, 0);
    // Whatever the server says, the modern conversation never ends the program.
    expect_repaint_without_close();

    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    const std::string wire = peer.received(0);
    if (!e.tls) {
        expect_clear_wire(wire, e.wire);
    } else {
        // TLS: what went out before the handshake, and never the password in the clear.
        EXPECT_EQ(wire.find(kPass), std::string::npos) << "the password went out in the clear";
        EXPECT_EQ(wire.find("USER"), std::string::npos) << "the user name went out in the clear";
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, Pop3Exchange,
                         ::testing::Combine(::testing::ValuesIn(exchanges()), ::testing::Bool()),
                         Pop3Exchange::name);

// A name is looked up at each check, and the port comes from yotra33.ini.
int names_to_the_peer(const char* name, in_addr* address, std::string* reason)
{
    if (std::string(name) != "pop.test.example") {
        *reason = "Name or service not known";
        return 0;
    }
    address->s_addr = htonl(INADDR_LOOPBACK);
    return 1;
}

class Pop3Lookup : public ProbeTest {
  protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        before_ = set_name_lookup(names_to_the_peer);
    }
    void TearDown() override
    {
        set_name_lookup(before_);
        ProbeTest::TearDown();
    }
    NameLookup before_ = nullptr;
};

TEST_F(Pop3Lookup, ConnectsToTheAddressOfTheNameAtThePortOfTheSettings)
{
    pop3::Peer peer(after_login("+OK alice has 4 messages", quit()));
    set_account(peer.address(), 1, 1);
    server.sin_addr.s_addr = htonl(0x0A000001); // the stored address is not used
    account_record = {true, "alice", "pop.test.example", Security::none, ""};
    ASSERT_TRUE(run_probe());
    EXPECT_STREQ(status_copy().string1, " 4");
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(Pop3Lookup, AnUnknownNameIsNetDownWithTheReason)
{
    set_account(pop3::refusing_address(), 1, 1);
    account_record = {true, "alice", "nowhere.test.example", Security::tls, ""};
    ASSERT_TRUE(run_probe());
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "Net");
    EXPECT_STREQ(status.string2, "down");
    EXPECT_EQ(msg_copy(), "nowhere.test.example not found: Name or service not known");
}

} // namespace
} // namespace probe_test
