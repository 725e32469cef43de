// Whole probe runs against the scripted peer: for each conversation the status, the message
// (with and without verbose), the bytes on the wire, and what the window was asked to do.
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

using pop3::answer_every_line;
using pop3::close_connection;
using pop3::expect_line;
using pop3::send_bytes;
using pop3::send_line;
using pop3::send_slowly;
using pop3::stay_silent;

enum class Target { Peer, Nobody };

struct Expected {
    std::string line1;
    std::string line2;
    int picture;
};

// The status a run must leave alone (set before every run).
const Expected kUnchanged{"before", "run", ID_BMP_FAULT};

struct Conversation {
    const char* name;
    pop3::Script script;
    Expected status;
    std::string quiet_message;   // msg_str after the run without verbose
    std::string verbose_message; // ... and with verbose
    std::string wire;            // every byte the probe sent
    bool closes = false;         // WM_CLOSE posted
    int mail = 1;
    Target target = Target::Peer;
};

// Failures name the case only: a dump of its bytes could show the password.
void PrintTo(const Conversation& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kRead = "Fehler beim Socket-Lesen";
const std::string kJunk = "Schrott vom Server (statt # mails):\n";
const std::string kNoOk = "Kein +OK vom Server, sondern:\n";
const std::string kLogin = kUserLine + kPassLine;

// The usual exchange up to the reply to the password, which is `reply` (sent as it stands).
pop3::Script login(const std::string& reply)
{
    return {send_line("+OK POP3 server ready"), expect_line(), send_line("+OK"), expect_line(),
            send_bytes(reply)};
}

std::string long_text(std::size_t length)
{
    return std::string(length, 'x');
}

std::vector<Conversation> conversations()
{
    const std::string long_reply = "+OK " + long_text(296); // 300 bytes before CR LF
    return {
        {"two_messages",
         login("+OK alice has 2 messages (980 octets)\r\n"),
         {" 2", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"twelve_messages",
         login("+OK alice has 12 messages\r\n"),
         {"12", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"hundred_messages",
         login("+OK alice has 100 messages\r\n"),
         {"100", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"one_message", login("+OK alice has 1 message\r\n"), {"one", "mail", ID_BMP_MAIL}, "", "", kLogin},
        {"no_message", login("+OK alice has 0 messages\r\n"), {"no", "mail", ID_BMP_NOMAIL}, "", "", kLogin},
        {"has_no_messages_in_words",
         login("+OK alice has no messages (0 octets)\r\n"),
         {"no", "mail", ID_BMP_NOMAIL},
         "",
         "",
         kLogin},
        // Leading zeros are part of the number.
        {"count_with_leading_zeros",
         login("+OK alice has 007 messages\r\n"),
         {" 7", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        // Only the first "has " counts, and only the first run of digits after it.
        {"first_has_counts",
         login("+OK 99 boxes; alice has 3 messages and has 8 flags\r\n"),
         {" 3", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"logged_in_without_count",
         login("+OK Logged in.\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK Logged in.",
         kLogin},
        // "Has" is not "has ": the search is case-sensitive.
        {"capital_has_is_no_count",
         login("+OK alice Has 4 messages\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK alice Has 4 messages",
         kLogin},
        // Decided: "has " with no digit behind it on the line states no count.
        {"has_without_digit",
         login("+OK alice has messages\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK alice has messages",
         kLogin},
        // Decided: a count beyond 32 bits is held at the largest that fits.
        {"twelve_digit_count",
         login("+OK alice has 123456789012 messages\r\n"),
         {"2147483647", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"greeting_err",
         {send_line("-ERR go away")},
         kUnchanged,
         kNoOk + "-ERR go away",
         kNoOk + "-ERR go away",
         "",
         true},
        {"greeting_lower_case_ok",
         {send_line("+ok ready")},
         kUnchanged,
         kNoOk + "+ok ready",
         kNoOk + "+ok ready",
         "",
         true},
        // A bare LF takes the character before it: "+OK" reads as "+O".
        {"greeting_bare_lf", {send_bytes("+OK\n")}, kUnchanged, kNoOk + "+O", kNoOk + "+O", "", true},
        // Decided: a terminator as the first byte gives an empty line.
        {"greeting_empty", {send_bytes("\r\n")}, kUnchanged, kNoOk, kNoOk, "", true},
        {"user_line_refused_once",
         {send_line("+OK ready"), expect_line(), send_line("-ERR who?"), expect_line(), send_line("+OK"),
          expect_line(), send_line("+OK alice has 3 messages")},
         {" 3", "mails", ID_BMP_MAIL},
         "",
         "",
         kUserLine + kUserLine + kPassLine},
        {"user_line_refused_twice",
         {send_line("+OK ready"), expect_line(), send_line("-ERR who?"), expect_line(),
          send_line("-ERR who?"), expect_line(), send_line("+OK"), expect_line(),
          send_line("+OK alice has 3 messages")},
         {" 3", "mails", ID_BMP_MAIL},
         "",
         "",
         kUserLine + kUserLine + kUserLine + kPassLine},
        {"password_line_refused",
         {send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line(),
          send_line("-ERR [AUTH] nope"), expect_line(), send_line("-ERR No username given."), expect_line(),
          send_line("+OK alice has 4 messages")},
         {" 4", "mails", ID_BMP_MAIL},
         "",
         "",
         kUserLine + kPassLine + kPassLine + kPassLine},
        {"closed_right_after_accept", {close_connection()}, {"Net", "down", ID_BMP_FAULT}, "", kRead, ""},
        {"closed_after_greeting",
         {send_line("+OK ready"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "",
         kRead,
         ""},
        {"closed_after_user_line",
         {send_line("+OK ready"), expect_line(), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "",
         kRead,
         kUserLine},
        // The resend goes to a connection the server has closed: no signal, the read fails.
        {"closed_after_refusing_the_password",
         {send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line(), send_line("-ERR nope"),
          close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "",
         kRead,
         kLogin},
        {"closed_inside_a_line",
         {send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line(),
          send_bytes("+OK alice has 2 mess"), close_connection()},
         {"Net", "down", ID_BMP_FAULT},
         "",
         kRead,
         kLogin},
        {"nobody_listening",
         {},
         {"Net", "down", ID_BMP_FAULT},
         "",
         "Connect verweigert",
         "",
         false,
         1,
         Target::Nobody},
        // A silent server: any read would hang the run.
        {"mail_off", {stay_silent()}, {"Net", "up", ID_BMP_NEUTRAL}, "", "", "", false, 0},
        {"mail_off_nobody_listening",
         {},
         {"Net", "down", ID_BMP_FAULT},
         "",
         "Connect verweigert",
         "",
         false,
         0,
         Target::Nobody},
        // A TAB ends the line and takes the character before it.
        {"tab_in_reply",
         login("+OK welcome\tback\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK welcom",
         kLogin},
        // The rest of the greeting behind the TAB is read as the reply to the user line, so the
        // user line goes out again; the server's second "+OK" is then taken as the reply to the
        // password.
        {"tab_in_greeting",
         {send_line("+OK ready\tset"), expect_line(), send_line("+OK"), expect_line(), send_line("+OK"),
          expect_line(), send_line("+OK alice has 2 messages")},
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK",
         kUserLine + kUserLine + kPassLine},
        // Decided: bytes 128 to 255 belong to the line (Latin-1 and UTF-8 texts alike).
        {"latin1_reply",
         login("+OK Gr\xfc\xdf"
               "e alice has 5 Nachrichten\r\n"),
         {" 5", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"utf8_reply",
         login("+OK Willkommen zur\xc3\xbc"
               "ck\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK Willkommen zur\xc3\xbc"
                 "ck",
         kLogin},
        {"eight_bit_greeting",
         {send_line("-ERR \xa9\xff\x80 Stra\xdf"
                    "e")},
         kUnchanged,
         kNoOk + "-ERR \xa9\xff\x80 Stra\xdf"
                 "e",
         kNoOk + "-ERR \xa9\xff\x80 Stra\xdf"
                 "e",
         "",
         true},
        // Decided: a line longer than the buffer is cut to its first 198 characters, and the next
        // line is read in step.
        {"long_greeting_stays_in_step",
         {send_line(long_reply), expect_line(), send_line("+OK"), expect_line(),
          send_line("+OK alice has 6 messages")},
         {" 6", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        // Decided: a quoted line is cut at its end so that the message keeps 119 characters.
        {"long_reply_quoted_cut",
         login(long_reply + "\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK " + long_text(119 - kJunk.size() - 4),
         kLogin},
        // A count whose digits run into the cut could have lost digits: 201 bytes ending in
        // "has 42" would otherwise show 4. A count before the cut, and a reply that just fits
        // (198 characters, then CR LF), count as they stand.
        {"count_cut_by_the_line_limit",
         login("+OK " + long_text(189) + "has 42\r\n"),
         {"server", "refused", ID_BMP_NEUTRAL},
         "",
         kJunk + "+OK " + long_text(119 - kJunk.size() - 4),
         kLogin},
        {"count_before_the_cut",
         login("+OK alice has 42 messages " + long_text(300) + "\r\n"),
         {"42", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"count_at_the_end_of_a_line_that_fits",
         login("+OK " + long_text(188) + "has 42\r\n"),
         {"42", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        {"long_bad_greeting_quoted_cut",
         {send_line("-ERR" + long_text(296))},
         kUnchanged,
         kNoOk + "-ERR" + long_text(119 - kNoOk.size() - 4),
         kNoOk + "-ERR" + long_text(119 - kNoOk.size() - 4),
         "",
         true},
        {"slow_server",
         {send_slowly("+OK ready\r\n", 3ms), expect_line(), send_slowly("+OK\r\n", 3ms), expect_line(),
          send_slowly("+OK alice has 9 messages\r\n", 3ms)},
         {" 9", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
        // Whatever the server sends after the reply to the password stays unread and unanswered.
        {"nothing_after_the_count",
         {send_line("+OK ready"), expect_line(), send_line("+OK"), expect_line(),
          send_line("+OK alice has 2 messages"), answer_every_line("+OK")},
         {" 2", "mails", ID_BMP_MAIL},
         "",
         "",
         kLogin},
    };
}

class Conversations : public ProbeTest,
                      public ::testing::WithParamInterface<std::tuple<Conversation, bool>> {};

TEST_P(Conversations, LeaveStatusWireAndWindowRequests)
{
    const auto& [c, verbose_flag] = GetParam();
    std::unique_ptr<pop3::Peer> peer;
    sockaddr_in address{};
    if (c.target == Target::Peer) {
        peer = std::make_unique<pop3::Peer>(c.script);
        address = peer->address();
    } else {
        address = pop3::refusing_address();
    }
    set_account(address, c.mail, verbose_flag ? 1 : 0);
    set_marker_status();

    ASSERT_TRUE(run_probe()) << "the run did not end";

    const StatusCopy status = status_copy();
    EXPECT_EQ(status.string1, c.status.line1);
    EXPECT_EQ(status.string2, c.status.line2);
    EXPECT_EQ(status.bit, c.status.picture);
    EXPECT_EQ(msg_copy(), verbose_flag ? c.verbose_message : c.quiet_message);
    EXPECT_LE(msg_copy().size(), 119u);
    EXPECT_EQ(nolp_on, 0);

    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, c.closes ? 1 : 0);
    EXPECT_EQ(seen.paints, 1);

    if (peer) {
        ASSERT_TRUE(peer->wait_for_end(0));
        EXPECT_EQ(peer->connections(), 1);
        // Not printed on failure: the wire holds the password.
        const std::string wire = peer->received(0);
        EXPECT_TRUE(wire == c.wire) << "the bytes on the wire differ from the expected ones (" << wire.size()
                                    << " bytes sent, " << c.wire.size() << " expected)";
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, Conversations,
                         ::testing::Combine(::testing::ValuesIn(conversations()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_verbose" : "_quiet");
                         });

} // namespace
} // namespace probe_test
