// OAuth2 logins against the scripted peer: the exact bytes of AUTHENTICATE XOAUTH2 and
// OAUTHBEARER (IMAP, with and without SASL-IR) and of AUTH (POP3), the server's error challenge
// answered and its reason shown, and a token or a password command that cannot serve refused
// before any connection is made. The token comes from a real password command, as in use.
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe/bearer_login.h"
#include "probe/check_run.h"
#include "probe/secret_command.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

using pop3::close_connection;
using pop3::expect_line;
using pop3::send_line;

// Written apart from the program's own encoder, so that the two check each other.
std::string base64(const std::string& in)
{
    // Turns each three bytes into four digits of six bits; one or two bytes left over are padded
    // with '=' to a full group of four, and empty input gives empty output.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Tested as i + 3 <= size rather than i <= size - 3, because the unsigned subtraction would
    // wrap round for inputs shorter than three bytes.
    for (; i + 3 <= in.size(); i += 3) {
        // Without the cast, a byte above 127 could be a negative char, and the shift below would
        // then index in front of kDigits.
        const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]),
                   c = static_cast<unsigned char>(in[i + 2]);
        out += kDigits[a >> 2];
        out += kDigits[((a & 3) << 4) | (b >> 4)];
        out += kDigits[((b & 15) << 2) | (c >> 6)];
        out += kDigits[c & 63];
    }
    // One byte left: its low two bits move to the top of the second digit. The single byte ^A
    // gives 0 and 16, so "AQ==", the line OAUTHBEARER answers a challenge with in the table below.
    if (in.size() - i == 1) {
        const auto a = static_cast<unsigned char>(in[i]);
        out += std::string{kDigits[a >> 2], kDigits[(a & 3) << 4], '=', '='};
    } else if (in.size() - i == 2) {
        // Two bytes left make 16 bits, so the third digit carries the last four bits of b shifted
        // up by two, and one '=' fills the group.
        const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        out += std::string{kDigits[a >> 2], kDigits[((a & 3) << 4) | (b >> 4)], kDigits[(b & 15) << 2], '='};
    }
    return out;
}

const std::string kToken = "ya29.tok3n";
// The shell's printf gets the format '%s\n', so the command prints the token and a line end that
// must not become part of the token. The strings here are built from top to bottom, so kToken has
// to stand before its users.
const std::string kTokenCommand = "printf '%s\\n' " + kToken;
// "user=alice^Aauth=Bearer ya29.tok3n^A^A", encoded by hand.
const std::string kXoauth2 = "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRvazNuAQE=";
// The server's error challenges: Google's, and RFC 7628's.
const std::string kGoogleChallenge =
    "eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==";
const std::string kRfcChallenge = "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=";

// Built at run time because the port is known only once the peer exists. "\x01" and "auth" are
// separate literals: a hex escape takes all hex digits that follow, so joined they would read as
// \x01a and lose the 'a'.
std::string oauthbearer(int port)
{
    return base64("n,a=alice,\x01host=127.0.0.1\x01port=" + std::to_string(port) + "\x01" + "auth=Bearer " +
                  kToken + "\x01\x01");
}

struct Expected {
    std::string line1;
    std::string line2;
    int picture;
};

// A count of one digit is shown with a space before it, hence " 2".
const Expected kTwo{" 2", "mails", ID_BMP_MAIL};
const Expected kRefused{"server", "refused", ID_BMP_NEUTRAL};

struct Exchange {
    const char* name;
    Protocol protocol;
    Auth auth;
    // An entry may hold several server lines, such as "* BYE\r\nA3 OK", and still answers one
    // client line. The number of entries must therefore match the number of lines in `wire`.
    std::vector<std::string> replies; // one per line the client sends, after the greeting
    std::string greeting;
    Expected status;
    // Empty when the login succeeds: even with verbose on, a good run leaves no message.
    std::string verbose_message;
    // The wire, with "<OAUTHBEARER>" standing for the message with the peer's port.
    std::string wire;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of a
// dump of the struct.
void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << e.name;
}

// SASL-IR in the greeting lets the client put the message on the AUTHENTICATE line itself, which
// saves one round: three client lines instead of four.
const std::string kBoth =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready";
// Without SASL-IR the client has to send the bare AUTHENTICATE line and wait for "+" before the
// message goes out.
const std::string kNoIr = "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready";
const std::string kPlainOnly = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready";
// The two numbers differ on purpose: the expected " 2" is the UNSEEN count, so a run that took
// MESSAGES would show " 5" and fail.
const std::string kStatusReplies = "* STATUS INBOX (MESSAGES 5 UNSEEN 2)\r\nA2 OK";
// The tags go on from A1, which the login used. After a refused login LOGOUT is A2, and where no
// login was tried it is A1.
const std::string kImapTail = "A2 STATUS INBOX (MESSAGES UNSEEN)\r\nA3 LOGOUT\r\n";
const std::string kBye3 = "* BYE\r\nA3 OK";

// Each case fixes both sides of a conversation. In the continuation cases four replies meet four
// client lines: AUTHENTICATE, the message, STATUS and LOGOUT. The continuation comes both as "+ "
// and as a bare "+", and both must be accepted.
const Exchange kExchanges[] = {
    {"imap_xoauth2_initial_response",
     Protocol::imap,
     Auth::xoauth2,
     {"A1 OK Logged in", kStatusReplies, kBye3},
     kBoth,
     kTwo,
     "",
     "A1 AUTHENTICATE XOAUTH2 " + kXoauth2 + "\r\n" + kImapTail},
    {"imap_xoauth2_after_the_continuation",
     Protocol::imap,
     Auth::xoauth2,
     {"+ ", "A1 OK Logged in", kStatusReplies, kBye3},
     kNoIr,
     kTwo,
     "",
     "A1 AUTHENTICATE XOAUTH2\r\n" + kXoauth2 + "\r\n" + kImapTail},
    {"imap_oauthbearer_initial_response",
     Protocol::imap,
     Auth::oauthbearer,
     {"A1 OK Logged in", kStatusReplies, kBye3},
     kBoth,
     kTwo,
     "",
     "A1 AUTHENTICATE OAUTHBEARER <OAUTHBEARER>\r\n" + kImapTail},
    {"imap_oauthbearer_after_the_continuation",
     Protocol::imap,
     Auth::oauthbearer,
     {"+", "A1 OK Logged in", kStatusReplies, kBye3},
     kNoIr,
     kTwo,
     "",
     "A1 AUTHENTICATE OAUTHBEARER\r\n<OAUTHBEARER>\r\n" + kImapTail},
    // The error challenge: XOAUTH2 answers with an empty line, OAUTHBEARER with ^A.
    {"imap_xoauth2_error_challenge",
     Protocol::imap,
     Auth::xoauth2,
     {"+ " + kGoogleChallenge, "A1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
      "* BYE\r\nA2 OK"},
     kBoth,
     kRefused,
     "Login refused (status 400):\nNO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
     "A1 AUTHENTICATE XOAUTH2 " + kXoauth2 + "\r\n\r\nA2 LOGOUT\r\n"},
    {"imap_oauthbearer_error_challenge",
     Protocol::imap,
     Auth::oauthbearer,
     {"+ " + kRfcChallenge, "A1 NO AUTHENTICATE failed.", "* BYE\r\nA2 OK"},
     kBoth,
     kRefused,
     "Login refused (status invalid_token):\nNO AUTHENTICATE failed.",
     "A1 AUTHENTICATE OAUTHBEARER <OAUTHBEARER>\r\nAQ==\r\nA2 LOGOUT\r\n"},
    {"imap_refused_without_a_challenge",
     Protocol::imap,
     Auth::xoauth2,
     {"A1 NO nope", "* BYE\r\nA2 OK"},
     kBoth,
     kRefused,
     "Login refused:\nNO nope",
     "A1 AUTHENTICATE XOAUTH2 " + kXoauth2 + "\r\nA2 LOGOUT\r\n"},
    // Never PLAIN or LOGIN instead: the token is no password.
    {"imap_mechanism_not_offered",
     Protocol::imap,
     Auth::xoauth2,
     {"* BYE\r\nA1 OK"},
     kPlainOnly,
     kRefused,
     "No AUTH=XOAUTH2 offered:\n" + kPlainOnly,
     "A1 LOGOUT\r\n"},
    {"pop3_xoauth2",
     Protocol::pop3,
     Auth::xoauth2,
     {"+ ", "+OK Logged in.", "+OK 2 320", "+OK Bye"},
     "+OK ready",
     kTwo,
     "",
     "AUTH XOAUTH2\r\n" + kXoauth2 + "\r\nSTAT\r\nQUIT\r\n"},
    {"pop3_oauthbearer",
     Protocol::pop3,
     Auth::oauthbearer,
     {"+", "+OK Logged in.", "+OK 2 320", "+OK Bye"},
     "+OK ready",
     kTwo,
     "",
     "AUTH OAUTHBEARER\r\n<OAUTHBEARER>\r\nSTAT\r\nQUIT\r\n"},
    {"pop3_oauthbearer_error_challenge",
     Protocol::pop3,
     Auth::oauthbearer,
     {"+ ", "+ " + kRfcChallenge, "-ERR [AUTH] Authentication failed.", "+OK Bye"},
     "+OK ready",
     kRefused,
     "Login refused (status invalid_token):\n-ERR [AUTH] Authentication failed.",
     "AUTH OAUTHBEARER\r\n<OAUTHBEARER>\r\nAQ==\r\nQUIT\r\n"},
    {"pop3_xoauth2_error_challenge",
     Protocol::pop3,
     Auth::xoauth2,
     {"+ ", "+ " + kGoogleChallenge, "-ERR Authentication failed.", "+OK Bye"},
     "+OK ready",
     kRefused,
     "Login refused (status 400):\n-ERR Authentication failed.",
     "AUTH XOAUTH2\r\n" + kXoauth2 + "\r\n\r\nQUIT\r\n"},
    {"pop3_mechanism_refused",
     Protocol::pop3,
     Auth::xoauth2,
     {"-ERR Unsupported authentication mechanism.", "+OK"},
     "+OK ready",
     kRefused,
     "Login refused:\n-ERR Unsupported authentication mechanism.",
     "AUTH XOAUTH2\r\nQUIT\r\n"},
};

// Greeting first, then a pair of steps for each reply, then the close. Two replies give six steps:
// send, expect, send, expect, send, close.
pop3::Script script_of(const Exchange& e)
{
    pop3::Script s{send_line(e.greeting)};
    for (const std::string& reply : e.replies) {
        s.push_back(expect_line());
        s.push_back(send_line(reply));
    }
    s.push_back(close_connection());
    return s;
}

class BearerExchange : public ProbeTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(BearerExchange, SendsTheMechanismsBytesAndShowsTheOutcome)
{
    const Exchange& e = GetParam();
    // The peer has to exist before the account is set, since the account takes its address.
    pop3::Peer peer(script_of(e));
    set_account(peer.address(), 1, 1);
    std::strcpy(user, kUser);
    // With the stored password empty, the token on the wire can only have come from kTokenCommand.
    std::strcpy(pass, "");
    account_record = {true,       kUser,   "127.0.0.1",   Security::none, "",
                      e.protocol, "INBOX", kTokenCommand, e.auth};
    // Puts a known status in place first, so that a run which sets none cannot pass on what an
    // earlier one left.
    set_marker_status();

    ASSERT_TRUE(run_probe()) << "the run did not end";

    // One copy serves the three checks, so they all judge the same state.
    const StatusCopy status = status_copy();
    EXPECT_EQ(status.string1, e.status.line1);
    EXPECT_EQ(status.string2, e.status.line2);
    EXPECT_EQ(status.bit, e.status.picture);
    EXPECT_EQ(msg_copy(), e.verbose_message);
    // The bytes are compared only after the conversation has ended; before that the last line,
    // such as QUIT, might still be under way.
    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    std::string wire = e.wire;
    // 13 is the length of "<OAUTHBEARER>". The XOAUTH2 cases have no such mark and are compared as
    // they stand.
    if (const auto at = wire.find("<OAUTHBEARER>"); at != std::string::npos) {
        wire.replace(at, 13, oauthbearer(peer.port()));
    }
    // The token is a test value: the wire may be shown.
    EXPECT_EQ(peer.received(0), wire);
}

INSTANTIATE_TEST_SUITE_P(Probe, BearerExchange, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing reaches the server when there is no secret to send: no connection is even made.
struct Refused {
    const char* name;
    std::string command; // empty: the token is yotra33.ini's password
    Auth auth;
    // Copied to `pass`; it matters as the token where `command` is empty.
    std::string stored;
    std::string verbose_message;
};

void PrintTo(const Refused& r, std::ostream* os)
{
    *os << r.name;
}

// The first case uses Auth::plain, since a failing command stops a password login too. In the
// third, C++ and then the shell's double quotes each halve the backslashes, so tr gets \0 and
// turns 20000 zero bytes into one line of x, over the 16 KiB limit. The last has no command, yet
// its message opens with the same words.
const Refused kRefusedRuns[] = {
    {"command_fails", "sh -c 'echo No such secret >&2; exit 1'", Auth::plain, "",
     "Password command failed:\nexited with status 1: No such secret"},
    {"command_prints_nothing", "true", Auth::xoauth2, "", "Password command failed:\nprinted nothing"},
    {"token_of_absurd_length", "sh -c 'head -c 20000 /dev/zero | tr \"\\\\0\" x'", Auth::xoauth2, "",
     "Password command failed:\nprinted a first line longer than 16 KiB"},
    {"token_with_a_line_break", "", Auth::xoauth2, "tok\r\nA2 LOGOUT",
     "Password command failed:\nthe token holds a line break"},
};

class RefusedBeforeConnecting : public ProbeTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedBeforeConnecting, SendsNothingAndSaysWhy)
{
    const Refused& r = GetParam();
    // Each protocol gets a peer of its own, so the connection count starts from zero both times.
    for (const Protocol protocol : {Protocol::pop3, Protocol::imap}) {
        // The peer is ready to greet although nobody should come, so a wrong connection would
        // succeed and be counted.
        pop3::Peer peer(
            pop3::Script{send_line(protocol == Protocol::imap ? kBoth : "+OK ready"), close_connection()});
        set_account(peer.address(), 1, 1);
        std::strcpy(user, kUser);
        std::strcpy(pass, r.stored.c_str());
        account_record = {true, kUser, "127.0.0.1", Security::none, "", protocol, "INBOX", r.command, r.auth};
        set_marker_status();
        ASSERT_TRUE(run_probe()) << "the run did not end";
        EXPECT_STREQ(status_copy().string1, "server");
        EXPECT_STREQ(status_copy().string2, "refused");
        EXPECT_EQ(msg_copy(), r.verbose_message);
        EXPECT_EQ(peer.connections(), 0) << "a connection was made";
        arrivals();
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, RefusedBeforeConnecting, ::testing::ValuesIn(kRefusedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The messages of both mechanisms, against strings encoded apart from the program (Python's
// base64): a user with ',' and '=' is escaped in OAUTHBEARER's GS2 header only.
TEST(BearerMessage, IsTheRfcsLayoutInBase64)
{
    // The user becomes "a=3Db=2Cc": '=' turns into =3D and ',' into =2C, because a bare comma
    // would end the name inside the header.
    const auto bearer = bearer_message(Auth::oauthbearer, "a=b,c", "ya29.tok3n", "imap.example.org", 993);
    EXPECT_EQ(
        std::string(bearer->data(), bearer->size()),
        "bixhPWE9M0RiPTJDYywBaG9zdD1pbWFwLmV4YW1wbGUub3JnAXBvcnQ9OTkzAWF1dGg9QmVhcmVyIHlhMjkudG9rM24BAQ==");
    // Host and port are passed here as well but do not appear in the result, which holds only
    // "user=a=b,c" and the token.
    const auto xoauth2 = bearer_message(Auth::xoauth2, "a=b,c", "ya29.tok3n", "imap.example.org", 993);
    EXPECT_EQ(std::string(xoauth2->data(), xoauth2->size()),
              "dXNlcj1hPWIsYwFhdXRoPUJlYXJlciB5YTI5LnRvazNuAQE=");
}

TEST(BearerMessage, TokensThatCannotGoAndChallengesThatSayLittle)
{
    // An empty result means that the token can be sent.
    EXPECT_EQ(token_problem("ya29.tok3n"), "");
    EXPECT_EQ(token_problem(""), "the token is empty");
    EXPECT_EQ(token_problem("a\nb"), "the token holds a line break");
    // The literal is split because 'b' is a hex digit: "\x01b" would be the one character 27.
    EXPECT_EQ(token_problem("a\x01"
                            "b"),
              "the token holds a control character");
    // The limit itself is still allowed: kSecretLimit characters pass, one more is refused.
    EXPECT_EQ(token_problem(std::string(kSecretLimit + 1, 't').c_str()), "the token is longer than 16 KiB");
    EXPECT_EQ(token_problem(std::string(kSecretLimit, 't').c_str()), "");

    EXPECT_EQ(challenge_reason(kGoogleChallenge), "status 400");
    // Blanks around the colon do not hide the status.
    EXPECT_EQ(challenge_reason(base64("{ \"status\" : \"invalid_token\" }")), "status invalid_token");
    // Without a "status" member the decoded text itself is the reason, with the escape character
    // shown as '?' so that it cannot act on a terminal.
    EXPECT_EQ(challenge_reason(base64("{\"error\":\"\x1b[2J\"}")), "{\"error\":\"?[2J\"}");
    EXPECT_EQ(challenge_reason(""), "");
}

} // namespace
} // namespace probe_test
