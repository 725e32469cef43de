// yotra-account for today's servers: the options that write the connection file, and --check
// with its verdicts, as a user runs them (against the scripted peer on 127.0.0.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "account_check.h"
#include "eventually.h"
#include "pop3_peer.h"
#include "process.h"
#include "process_state.h"

namespace tools_test {
namespace {

using Kind = CheckOutcome::Kind;

// The verdict for every outcome: the words a user reads, and the exit status.
struct Verdict {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique within its table.
    const char* name;
    // Handed to check_verdict as it stands; these cases open no connection.
    CheckOutcome outcome;
    // Copied to account.present. False means an account with yotra33.ini alone, for which the same
    // outcome can read differently: no_count then brings the advice to store the account with a
    // security option.
    bool connection_file;
    // Changes the advice for the same outcome: a missing greeting suggests --tls under none and
    // starttls, but under tls the text says that it came to nothing after TLS was set up.
    Security security;
    // Compared whole, newlines included.
    std::string text;
    // 0 for the rows of Kind::counted, 1 for the rows of every other kind.
    int status;
    // The fields from here on have defaults, so most POP3 rows leave them out. Rows are filled by
    // position: one that sets auth has to give protocol and mailbox as well, as the row for
    // oauthbearer does.
    Protocol protocol = Protocol::pop3;
    std::string mailbox = kDefaultMailbox;
    Auth auth = Auth::plain;
};

// gtest finds this overload through the argument's type and prints the short name instead of the
// bytes of the struct.
void PrintTo(const Verdict& v, std::ostream* os)
{
    *os << v.name;
}

// In these tables line holds a reply of the server, and reason holds what is known about a failure
// of another sort: why a certificate is refused, what a password command did, or, for not_tls, the
// plain text that came where TLS was due. Fields without a parameter here, such as stage, total
// and refused, keep the defaults of CheckOutcome and are set by the helpers below.
CheckOutcome outcome(Kind kind, int count = 0, bool from_stat = false, std::string line = {},
                     std::string reason = {})
{
    CheckOutcome o;
    o.kind = kind;
    o.count = count;
    o.from_stat = from_stat;
    o.line = std::move(line);
    o.reason = std::move(reason);
    return o;
}

// For outcomes that quote a line of the server. They are not all refusals: no_count after a login
// that succeeded comes through here too, with "+OK fine" as its line.
CheckOutcome refused(Kind kind, std::string line)
{
    return outcome(kind, 0, false, std::move(line));
}

// The check's time ran out. The kind is the same for all of these, and stage alone picks the
// words: CheckStage::pass gives "no answer to PASS", CheckStage::connecting gives "no connection
// to" and the host.
CheckOutcome ended_at(CheckStage stage)
{
    CheckOutcome o = outcome(Kind::ended);
    o.stage = stage;
    return o;
}

// The second line of a verdict whose outcome has from_stat set. This string and the ones below
// must stay above the tables: objects of one file are constructed from top to bottom, and a table
// placed earlier would join strings that do not exist yet.
const std::string kStat = "logged in; this server reports no count in its reply, the count comes from STAT\n";
// Starts with a newline because it is joined to a sentence that has none: "no answer to STAT
// within 15 seconds" and this text make two lines.
const std::string kTimeOut = "\nyotra shows \"time\" / \"out\" for this\n";
// Without a connection file yotra repeats a refused "user" or "pass" line in every check.
std::string repeats(const std::string& line)
{
    return "the server refused the user name or password: " + line +
           "\nyotra sends them again and again in each check until the server takes them (it shows \"time\" "
           "/ "
           "\"out\" or \"Net\" / \"down\" meanwhile, and a server may lock the account): store the account "
           "with --plain, --starttls or --tls to log in once per check\n";
}

// A run of the old conversation whose user name or password the server refused before `kind`.
CheckOutcome after_refusals(CheckOutcome o, std::string refused)
{
    // The refusal stands beside the kind and does not replace it, because a run may be refused at
    // first and still end well: the row with "-ERR busy" expects 3 messages, this notice and
    // status 0.
    o.refused = std::move(refused);
    return o;
}

// Expected after a login_refused outcome only when auth is xoauth2 or oauthbearer. The same
// outcome with a plain password ends after its first line, which a row near the end of the table
// holds fast.
const std::string kTokenRefused =
    "the token was refused: it may have expired, or lack the mail scope; run the "
    "password command by hand to see what it prints\n";

// Belongs to no_count without a connection file. kRuns expects the same string from the real
// command, so both tables change together when the wording does.
const std::string kNoCountInTheWindow =
    "yotra shows \"server\" / \"refused\" for this server until the account is stored with --plain, "
    "--starttls or --tls (the count then comes from STAT; see yotra-account --help)\n";

constexpr Security kNone = Security::none;
constexpr Security kTls = Security::tls;
constexpr Security kStls = Security::starttls;

// count is the number of unread messages and total that of all messages. A total of -1 means that
// the server did not state it, and the verdict then drops the "of" part: unread(2, -1) reads "2
// unread in INBOX", unread(0, 12) reads "no unread of 12 in INBOX".
CheckOutcome unread(int count, int total)
{
    CheckOutcome o = outcome(Kind::counted, count);
    o.total = total;
    return o;
}

constexpr Protocol kImap = Protocol::imap;
// One row uses it both as the outcome's reason and inside the expected text, so the two cannot
// drift apart.
const std::string kDovecotGreeting =
    "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot (Debian) ready.";

// Each row is a test of its own: outcome and account go in, text and status must come out exactly.
// An escape character (\x1b) from a server, a command or a mailbox name must come out as '?',
// since the text goes to the user's terminal. What a reply means depends on where it came: [AUTH]
// after PASS blames user name or password, after USER without TLS it asks for a protected login,
// and after USER under TLS it is a plain rejection. Totals get a comma for each three digits from
// 1,000 on, so 999 has none.
const Verdict kVerdicts[] = {
    {"count_in_reply", outcome(Kind::counted, 3), true, kNone, "3 messages\n", 0},
    {"one", outcome(Kind::counted, 1), true, kTls, "1 message\n", 0},
    {"none", outcome(Kind::counted, 0), true, kStls, "no messages\n", 0},
    {"count_from_stat", outcome(Kind::counted, 3, true), true, kNone, "3 messages\n" + kStat, 0},
    // The old conversation takes a count only from "has N" in the reply to PASS.
    {"classic_count_in_reply", outcome(Kind::counted, 3), false, kNone, "3 messages\n", 0},
    {"classic_no_count_in_reply", refused(Kind::no_count, "+OK Logged in."), false, kNone,
     "logged in, but the reply to the password holds no count (\"has N\"): +OK Logged in.\n" +
         kNoCountInTheWindow,
     1},
    {"classic_count_after_a_refusal", after_refusals(outcome(Kind::counted, 3), "-ERR busy"), false, kNone,
     "3 messages\n" + repeats("-ERR busy"), 0},
    {"password_rejected", refused(Kind::pass_refused, "-ERR Authentication failed."), true, kNone,
     "password rejected: -ERR Authentication failed.\n", 1},
    {"credentials_rejected", refused(Kind::pass_refused, "-ERR [AUTH] Authentication failed."), true, kTls,
     "user name or password rejected: -ERR [AUTH] Authentication failed.\n", 1},
    {"user_rejected", refused(Kind::user_refused, "-ERR who?"), true, kNone,
     "user name rejected: -ERR who?\n", 1},
    {"classic_refused_until_the_server_hung_up",
     after_refusals(outcome(Kind::read_failed), "-ERR [AUTH] Authentication failed."), false, kNone,
     "connected, but the server closed the connection before it answered\n" +
         repeats("-ERR [AUTH] Authentication failed."),
     1},
    {"classic_refused_until_the_time_was_up", after_refusals(ended_at(CheckStage::pass), "-ERR who?\x1b"),
     false, kNone, "no answer to PASS within 15 seconds" + kTimeOut + repeats("-ERR who??"), 1},
    // The response codes of RFC 2449 and RFC 3206.
    {"in_use", refused(Kind::pass_refused, "-ERR [IN-USE] Mailbox in use"), true, kStls,
     "login refused: the mailbox is in use by another session (another program is fetching mail; try again "
     "later)\nthe server said: -ERR [IN-USE] Mailbox in use\n",
     1},
    {"login_delay", refused(Kind::pass_refused, "-ERR [LOGIN-DELAY] wait"), true, kTls,
     "login refused: the server allows a login only every so often: set a longer interval (-t)\nthe server "
     "said: -ERR [LOGIN-DELAY] wait\n",
     1},
    {"temporary_at_user", refused(Kind::user_refused, "-ERR [SYS/TEMP] busy"), true, kNone,
     "login refused: a temporary problem on the server\nthe server said: -ERR [SYS/TEMP] busy\n", 1},
    {"lasting_below", refused(Kind::pass_refused, "-ERR [SYS/PERM/DISK] broken"), true, kNone,
     "login refused: a lasting problem on the server: ask its administrator\nthe server said: -ERR "
     "[SYS/PERM/DISK] broken\n",
     1},
    {"unknown_code_as_it_stands", refused(Kind::pass_refused, "-ERR [X-OWN] no"), true, kNone,
     "password rejected: -ERR [X-OWN] no\n", 1},
    // Cyrus without TLS: USER is refused with [AUTH] before a password could be wrong.
    {"user_in_the_clear_refused",
     refused(Kind::user_refused, "-ERR [AUTH] USER command only available under a layer"), true, kNone,
     "the server takes no USER in the clear: -ERR [AUTH] USER command only available under a layer\nit wants "
     "the login protected: store the account with --starttls or --tls (see yotra-account --help)\n",
     1},
    {"classic_user_in_the_clear_refused", refused(Kind::user_refused, "-ERR [AUTH] Plaintext disallowed"),
     false, kNone,
     "the server takes no USER in the clear: -ERR [AUTH] Plaintext disallowed\nit wants the login protected: "
     "store the account with --starttls or --tls (see yotra-account --help)\n",
     1},
    {"user_refused_with_auth_under_tls", refused(Kind::user_refused, "-ERR [AUTH] no"), true, kTls,
     "user name rejected: -ERR [AUTH] no\n", 1},
    {"stat_temporary", refused(Kind::no_count, "-ERR [SYS/TEMP] later"), true, kNone,
     "logged in, but the reply to STAT holds no count: a temporary problem on the server\nthe server said: "
     "-ERR "
     "[SYS/TEMP] later\n",
     1},
    {"certificate", outcome(Kind::certificate, 0, false, "", "expired on 2020-01-31"), true, kTls,
     "connected, but the certificate of pop.example.org is refused: expired on 2020-01-31\n", 1},
    {"tls_failed", outcome(Kind::tls_failed, 0, false, "", "the server closed the connection"), true, kTls,
     "connected, but TLS with pop.example.org failed: the server closed the connection\n", 1},
    // A plain port asked for TLS at once greets in plain text.
    {"plain_pop3_on_a_tls_port", outcome(Kind::not_tls, 0, false, "", "+OK Dovecot ready."), true, kTls,
     "this port speaks plain POP3 (it greeted: +OK Dovecot ready.): use --starttls, or --tls on port 995\n",
     1},
    {"plain_text_on_a_tls_port", outcome(Kind::not_tls, 0, false, "", "HTTP/1.1 400 Bad Request\x1b"), true,
     kTls,
     "this port speaks plain text, not TLS (HTTP/1.1 400 Bad Request?): use --starttls, or --tls on port "
     "995\n",
     1},
    {"plain_text_after_stls", outcome(Kind::not_tls, 0, false, "", "+OK alice has 5 messages"), true, kStls,
     "the server accepted STLS but went on in plain text (+OK alice has 5 messages): the login was not sent; "
     "ask the provider, or try --tls on port 995\n",
     1},
    {"name_unknown", outcome(Kind::name_unknown, 0, false, "", "Name or service not known"), true, kTls,
     "the name pop.example.org was not found: Name or service not known\n", 1},
    {"connect_failed", outcome(Kind::connect_failed), true, kTls,
     "cannot connect to pop.example.org: nobody accepts the connection at that address and port\n", 1},
    {"stls_refused", refused(Kind::stls_refused, "-ERR no"), true, kStls,
     "the server refuses STLS: -ERR no\ntry POP3 over TLS on port 995 (--tls), or ask the provider\n", 1},
    {"no_count", refused(Kind::no_count, "+OK fine"), true, kNone,
     "logged in, but the reply to STAT holds no count: +OK fine\n", 1},
    {"bad_greeting_with_escape", refused(Kind::bad_greeting, "-ERR \x1b[2J"), true, kStls,
     "connected, but the server's greeting is no \"+OK\": -ERR ?[2J\n", 1},
    {"classic_bad_greeting_ends_the_program", refused(Kind::bad_greeting, "-ERR go away"), false, kNone,
     "connected, but the server's greeting is no \"+OK\": -ERR go away\nyotra shows this line in a box and "
     "ends\n",
     1},
    {"read_failed", outcome(Kind::read_failed), true, kNone,
     "connected, but the server closed the connection before it answered\n", 1},
    // What never came within the check's time, by where the run waited.
    {"time_out_looking_up", ended_at(CheckStage::looking_up), true, kTls,
     "no address for pop.example.org within 15 seconds" + kTimeOut, 1},
    {"time_out_connecting", ended_at(CheckStage::connecting), true, kTls,
     "no connection to pop.example.org within 15 seconds: the address or port may be wrong, or a firewall "
     "drops the attempt" +
         kTimeOut,
     1},
    {"time_out_in_the_handshake", ended_at(CheckStage::handshake), true, kTls,
     "no answer to the TLS handshake within 15 seconds" + kTimeOut, 1},
    {"no_greeting_for_stls", ended_at(CheckStage::greeting), true, kStls,
     "no greeting within 15 seconds: this port may speak TLS at once (995 does): use --tls" + kTimeOut, 1},
    {"no_greeting_for_plain", ended_at(CheckStage::greeting), true, kNone,
     "no greeting within 15 seconds: this port may speak TLS at once (995 does): use --tls" + kTimeOut, 1},
    {"classic_no_greeting", ended_at(CheckStage::greeting), false, kNone,
     "no greeting within 15 seconds: this port may speak TLS at once (995 does): use --tls" + kTimeOut, 1},
    {"no_greeting_after_tls", ended_at(CheckStage::greeting), true, kTls,
     "no greeting within 15 seconds after TLS was set up" + kTimeOut, 1},
    {"time_out_at_stls", ended_at(CheckStage::stls), true, kStls,
     "no answer to STLS within 15 seconds" + kTimeOut, 1},
    {"time_out_at_user", ended_at(CheckStage::user), true, kNone,
     "no answer to USER within 15 seconds" + kTimeOut, 1},
    {"time_out_at_pass", ended_at(CheckStage::pass), true, kNone,
     "no answer to PASS within 15 seconds" + kTimeOut, 1},
    {"time_out_at_stat", ended_at(CheckStage::stat), true, kNone,
     "no answer to STAT within 15 seconds" + kTimeOut, 1},
    {"time_out_at_quit", ended_at(CheckStage::quit), true, kNone,
     "no answer to QUIT within 15 seconds" + kTimeOut, 1},
    // IMAP: the unread count of the mailbox, and IMAP's own words for what went wrong.
    {"imap_unread_of_thousands", unread(2, 3412), true, kTls, "2 unread of 3,412 in INBOX\n", 0, kImap},
    {"imap_none_unread", unread(0, 12), true, kTls, "no unread of 12 in INBOX\n", 0, kImap},
    {"imap_one_of_one", unread(1, 1), true, kStls, "1 unread of 1 in INBOX\n", 0, kImap},
    {"imap_thousands_unread", unread(1000, 1234567), true, kNone, "1,000 unread of 1,234,567 in Archiv\n", 0,
     kImap, "Archiv"},
    {"imap_hundreds_need_no_comma", unread(999, 999), true, kTls, "999 unread of 999 in INBOX\n", 0, kImap},
    {"imap_total_not_stated", unread(2, -1), true, kTls, "2 unread in INBOX\n", 0, kImap},
    {"imap_login_rejected", refused(Kind::login_refused, "NO [AUTHENTICATIONFAILED] Authentication failed."),
     true, kTls, "login rejected: NO [AUTHENTICATIONFAILED] Authentication failed.\n", 1, kImap},
    {"imap_no_login_in_the_clear",
     refused(Kind::login_disabled, "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi"), true, kNone,
     "the server takes no login in the clear: use --starttls or --tls\n", 1, kImap},
    {"imap_no_usable_login_under_tls", refused(Kind::login_disabled, "* CAPABILITY IMAP4rev1 LOGINDISABLED"),
     true, kTls,
     "the server offers no login this check can use (neither AUTH=PLAIN nor LOGIN): * CAPABILITY IMAP4rev1 "
     "LOGINDISABLED\n",
     1, kImap},
    {"imap_no_such_mailbox", refused(Kind::no_mailbox, "NO [NONEXISTENT] Mailbox doesn't exist: Inbox/Work"),
     true, kTls,
     "this server has no mailbox Inbox/Work: NO [NONEXISTENT] Mailbox doesn't exist: Inbox/Work\n", 1, kImap,
     "Inbox/Work"},
    {"imap_mailbox_name_shown_safely", refused(Kind::no_mailbox, "NO \x1b[2J"), true, kTls,
     "this server has no mailbox a?b: NO ?[2J\n", 1, kImap,
     "a\x1b"
     "b"},
    {"imap_status_without_unseen", refused(Kind::no_count, "* STATUS INBOX (MESSAGES 5)"), true, kTls,
     "logged in, but the reply to STATUS holds no unread count: * STATUS INBOX (MESSAGES 5)\n", 1, kImap},
    {"imap_bye", refused(Kind::read_failed, "* BYE Server shutting down."), true, kTls,
     "the server ended the session: * BYE Server shutting down.\n", 1, kImap},
    {"imap_unreadable_reply", outcome(Kind::read_failed, 0, false, "A7 OK", "a reply with another tag"), true,
     kTls, "connected, but a reply of the server cannot be read (a reply with another tag): A7 OK\n", 1,
     kImap},
    {"imap_closed", outcome(Kind::read_failed), true, kTls,
     "connected, but the server closed the connection before it answered\n", 1, kImap},
    {"imap_bad_greeting", refused(Kind::bad_greeting, "* BYE Too many connections"), true, kNone,
     "connected, but the server's greeting is no \"* OK\": * BYE Too many connections\n", 1, kImap},
    {"imap_starttls_refused", refused(Kind::stls_refused, "NO not now"), true, kStls,
     "the server refuses STARTTLS: NO not now\ntry IMAP over TLS on port 993 (--tls), or ask the provider\n",
     1, kImap},
    {"imap_preauth_before_starttls", refused(Kind::stls_refused, "* PREAUTH welcome"), true, kStls,
     "the server logged this connection in before STARTTLS, so it cannot turn to TLS: * PREAUTH welcome\ntry "
     "IMAP over TLS on port 993 (--tls)\n",
     1, kImap},
    {"imap_plain_on_a_tls_port", outcome(Kind::not_tls, 0, false, "", kDovecotGreeting), true, kTls,
     "this port speaks plain IMAP (it greeted: " + kDovecotGreeting +
         "): use --starttls, or --tls on port 993\n",
     1, kImap},
    {"imap_plain_text_after_starttls", outcome(Kind::not_tls, 0, false, "", "* OK forged"), true, kStls,
     "the server accepted STARTTLS but went on in plain text (* OK forged): the login was not sent; ask the "
     "provider, or try --tls on port 993\n",
     1, kImap},
    {"imap_certificate", outcome(Kind::certificate, 0, false, "", "expired on 2020-01-31"), true, kTls,
     "connected, but the certificate of pop.example.org is refused: expired on 2020-01-31\n", 1, kImap},
    {"imap_no_greeting", ended_at(CheckStage::greeting), true, kStls,
     "no greeting within 15 seconds: this port may speak TLS at once (993 does): use --tls" + kTimeOut, 1,
     kImap},
    {"imap_time_out_at_capability", ended_at(CheckStage::capability), true, kTls,
     "no answer to CAPABILITY within 15 seconds" + kTimeOut, 1, kImap},
    {"imap_time_out_at_starttls", ended_at(CheckStage::stls), true, kStls,
     "no answer to STARTTLS within 15 seconds" + kTimeOut, 1, kImap},
    {"imap_time_out_at_the_login", ended_at(CheckStage::login), true, kTls,
     "no answer to the login (AUTHENTICATE or LOGIN) within 15 seconds" + kTimeOut, 1, kImap},
    {"imap_time_out_at_status", ended_at(CheckStage::status), true, kTls,
     "no answer to STATUS within 15 seconds" + kTimeOut, 1, kImap},
    {"imap_time_out_at_logout", ended_at(CheckStage::logout), true, kTls,
     "no answer to LOGOUT within 15 seconds" + kTimeOut, 1, kImap},
    // Password commands and OAuth2.
    {"password_command_failed",
     outcome(Kind::secret_failed, 0, false, "", "exited with status 2: gpg: decryption failed"), true, kTls,
     "the password command failed: exited with status 2: gpg: decryption failed\nno login was sent to the "
     "server\n",
     1},
    {"password_command_reason_shown_safely", outcome(Kind::secret_failed, 0, false, "", "exited: \x1b[2J"),
     true, kTls, "the password command failed: exited: ?[2J\nno login was sent to the server\n", 1},
    {"password_command_time_out", ended_at(CheckStage::secret), true, kTls,
     "no answer from the password command within 15 seconds" + kTimeOut, 1},
    {"token_refused_with_the_challenges_status",
     outcome(Kind::login_refused, 0, false, "NO [AUTHENTICATIONFAILED] Invalid credentials", "status 400"),
     true, kTls,
     "login rejected (status 400): NO [AUTHENTICATIONFAILED] Invalid credentials\n" + kTokenRefused, 1, kImap,
     kDefaultMailbox, Auth::xoauth2},
    {"token_refused_without_a_status", refused(Kind::login_refused, "-ERR [AUTH] Authentication failed."),
     true, kTls, "login rejected: -ERR [AUTH] Authentication failed.\n" + kTokenRefused, 1, Protocol::pop3,
     kDefaultMailbox, Auth::oauthbearer},
    {"password_refused_with_a_challenge_status_is_no_token",
     outcome(Kind::login_refused, 0, false, "NO [AUTHENTICATIONFAILED] Invalid credentials", "status 400"),
     true, kTls, "login rejected (status 400): NO [AUTHENTICATIONFAILED] Invalid credentials\n", 1, kImap},
    {"certificate_of_an_unknown_authority",
     outcome(Kind::certificate, 0, false, "", "issued by an authority this system does not trust"), true,
     kTls,
     "connected, but the certificate of pop.example.org is refused: issued by an authority this system does "
     "not trust\nif the server's certificate comes from an authority of your own, store the account again "
     "with --cafile FILE (that authority's certificate, PEM), or set cafile = FILE in "
     "yotra-connection.conf\n",
     1},
    {"mechanism_not_offered",
     outcome(Kind::no_mechanism, 0, false, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "XOAUTH2"), true,
     kTls,
     "the server does not offer XOAUTH2 (no AUTH=XOAUTH2 among its capabilities), so the token was not sent: "
     "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\n",
     1, kImap},
    {"pop3_time_out_at_auth", ended_at(CheckStage::login), true, kTls,
     "no answer to AUTH within 15 seconds" + kTimeOut, 1},
};

// Holds no state; it is there to make a Verdict the parameter, so that each row passes or fails
// alone.
class CheckVerdicts : public ::testing::TestWithParam<Verdict> {};

TEST_P(CheckVerdicts, SayWhatCameOfTheLogin)
{
    const Verdict& v = GetParam();
    // Fields that are not set below keep their defaults. The rows thus differ only in what Verdict
    // carries.
    AccountRecord account;
    account.present = v.connection_file;
    // The same name for all rows, IMAP ones included; the expected texts quote it.
    account.host = "pop.example.org";
    account.security = v.security;
    account.protocol = v.protocol;
    account.mailbox = v.mailbox;
    account.auth = v.auth;
    // A plain function call, without process or network, so the rows about 15 seconds of silence
    // take no time.
    const CheckVerdict got = check_verdict(v.outcome, account);
    // Neither comparison stops the test, so a wrong text does not hide a wrong status.
    EXPECT_EQ(got.text, v.text);
    EXPECT_EQ(got.status, v.status);
}

// The generator names each test after its row: the one called "one" runs as
// Account/CheckVerdicts.SayWhatCameOfTheLogin/one and can be picked with a filter. Without it the
// tests would carry the row's index, which shifts when a row is added.
INSTANTIATE_TEST_SUITE_P(Account, CheckVerdicts, ::testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole command against the scripted peer.
const std::string kPassword = "check-S3cret";

// Writes the peer's own address and port into yotra33.ini, so the peer must exist first and the
// command then connects to it. A failed assertion here ends only this function: the test is marked
// as failed, but its body goes on.
void store_account(const TempFolder& folder, const pop3::Peer& peer)
{
    const sockaddr_in address = peer.address();
    ASSERT_EQ(write_settings_file(folder.file("yotra33.ini").c_str(), address, "alice", kPassword.c_str()),
              SettingsWrite::written);
}

// Writes the text as it stands, without any check. Tests can therefore store a file that
// yotra-account would not write itself, such as one with "security = maybe". Mode "w" empties a
// file that is already there.
void store_connection(const TempFolder& folder, const std::string& text)
{
    std::FILE* f = std::fopen(folder.file("yotra-connection.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    // Closing brings the buffered text into the file, and it has to be there before the command
    // starts and reads it.
    std::fclose(f);
}

// The start of a POP3 conversation: greeting, user line, "+OK", password line, and then reply as
// the answer to the password. The peer compares nothing while it plays; what the client sent is
// checked afterwards from the record.
pop3::Script login(const std::string& reply, pop3::Script rest)
{
    pop3::Script s{pop3::send_line("+OK ready"), pop3::expect_line(), pop3::send_line("+OK"),
                   pop3::expect_line(), pop3::send_line(reply)};
    // The steps of rest follow the answer to the password. With quit() as rest the script has 7
    // steps, with an empty rest 5.
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// One run of the real command. The script plays the server and connection is what the user stored;
// out, status and wire are what must come of it.
struct CheckRun {
    const char* name;
    pop3::Script script;
    std::string connection; // the connection file, or empty for none
    std::string out;        // standard output after its first line
    // The exit status of the process: 0 with a count, 1 with any other verdict.
    int status;
    std::string wire; // the bytes the check sent; the password shows as PASSWORD
};

// Keeps a failing row from being printed with all its steps.
void PrintTo(const CheckRun& r, std::ostream* os)
{
    *os << r.name;
}

// The user has to be the one store_account writes: a file for another user is refused before any
// connection, as a later test shows. Rows with this file expect commands in capitals and a QUIT at
// the end.
const std::string kPlain = "user = alice\nhost = 127.0.0.1\nsecurity = none\n";

// The peer speaks no TLS, so the rows with this file cover only what can happen up to the answer
// to STLS. In none of them may a user name or password be on the wire.
const std::string kStarttls = "user = alice\nhost = 127.0.0.1\nsecurity = starttls\n";

// Reads one line, expected to be QUIT, and answers it. The answer matters: after its last step the
// peer reads on in silence, and a client that waits for a reply would sit there until its time is
// up.
pop3::Script quit()
{
    return {pop3::expect_line(), pop3::send_line("+OK")};
}

// The wire column shows how often the password went out. In the old conversation each refusal
// brings another "pass": login() refuses the first, the next steps refuse the second and close
// after the third, so three are expected. With a connection file one refusal is followed by QUIT.
// The overlong greeting has 4 + 100000 + 2 = 100006 bytes, well above the bound of 65536. Rows
// that fail before the login expect an empty wire or, once STLS was sent, that line alone.
const CheckRun kRuns[] = {
    // Without a connection file, the window's own lines: "user", "pass" again until "+OK", no QUIT.
    {"old_account_with_a_count", login("+OK alice has 2 messages", {}), "", "2 messages\n", 0,
     "user alice\r\npass PASSWORD\r\n"},
    // The window shows "server" / "refused": the old conversation asks no STAT.
    {"old_account_without_a_count_in_the_reply", login("+OK Logged in.", {}), "",
     "logged in, but the reply to the password holds no count (\"has N\"): +OK Logged in.\n" +
         kNoCountInTheWindow,
     1, "user alice\r\npass PASSWORD\r\n"},
    {"old_account_refused_until_the_server_hangs_up",
     login("-ERR [AUTH] Authentication failed.",
           {pop3::expect_line(), pop3::send_line("-ERR [AUTH] Authentication failed."), pop3::expect_line(),
            pop3::close_connection()}),
     "",
     "connected, but the server closed the connection before it answered\n" +
         repeats("-ERR [AUTH] Authentication failed."),
     1, "user alice\r\npass PASSWORD\r\npass PASSWORD\r\npass PASSWORD\r\n"},
    {"old_account_with_another_greeting",
     {pop3::send_line("-ERR go away")},
     "",
     "connected, but the server's greeting is no \"+OK\": -ERR go away\nyotra shows this line in a box and "
     "ends\n",
     1,
     ""},
    {"plain_account_counted_by_stat",
     login("+OK Logged in.",
           {pop3::expect_line(), pop3::send_line("+OK 3 900"), pop3::expect_line(), pop3::send_line("+OK")}),
     kPlain, "3 messages\n" + kStat, 0, "USER alice\r\nPASS PASSWORD\r\nSTAT\r\nQUIT\r\n"},
    {"password_rejected_once", login("-ERR [AUTH] Authentication failed.", quit()), kPlain,
     "user name or password rejected: -ERR [AUTH] Authentication failed.\n", 1,
     "USER alice\r\nPASS PASSWORD\r\nQUIT\r\n"},
    // Mailutils while another client holds the mailbox.
    {"mailbox_in_use", login("-ERR [IN-USE] Mailbox in use", quit()), kPlain,
     "login refused: the mailbox is in use by another session (another program is fetching mail; try again "
     "later)\nthe server said: -ERR [IN-USE] Mailbox in use\n",
     1, "USER alice\r\nPASS PASSWORD\r\nQUIT\r\n"},
    // Cyrus on its plain port, where it wants STLS first.
    {"user_in_the_clear_refused",
     {pop3::send_line("+OK ready"), pop3::expect_line(),
      pop3::send_line("-ERR [AUTH] USER command only available under a layer"), pop3::expect_line(),
      pop3::send_line("+OK")},
     kPlain,
     "the server takes no USER in the clear: -ERR [AUTH] USER command only available under a layer\nit wants "
     "the login protected: store the account with --starttls or --tls (see yotra-account --help)\n",
     1,
     "USER alice\r\nQUIT\r\n"},
    {"bad_greeting_before_stls",
     {pop3::send_line("-ERR go away")},
     kStarttls,
     "connected, but the server's greeting is no \"+OK\": -ERR go away\n",
     1,
     ""},
    // A greeting no server sends: the check gives up at the bound, not at the greeting's time-out
    // with its talk of a port that speaks TLS at once.
    {"greeting_beyond_any_line",
     {pop3::send_bytes("+OK " + std::string(100000, 'x') + "\r\n")},
     kStarttls,
     "connected, but the server sent a line longer than 65536 bytes, and yotra reads no further: no reply of "
     "a "
     "mail server is that long; is this the mail server's port?\n",
     1,
     ""},
    // More behind "+OK" to STLS, before TLS: what an injection looks like.
    {"data_behind_the_stls_ok",
     {pop3::send_line("+OK ready"), pop3::expect_line(),
      pop3::send_bytes("+OK Begin TLS\r\n+OK alice has 9 messages\r\n")},
     kStarttls,
     "the server accepted STLS but sent more before TLS began (+OK alice has 9 messages): that is how an "
     "attack "
     "that injects commands looks, so the login was not sent; try --tls on port 995, or ask the provider\n",
     1,
     "STLS\r\n"},
    // A port that speaks TLS at once waits for the client's hello and never greets: the check
    // runs its whole 15 seconds here.
    {"stls_on_a_port_that_never_greets",
     {pop3::stay_silent()},
     kStarttls,
     "no greeting within 15 seconds: this port may speak TLS at once (995 does): use --tls\nyotra shows "
     "\"time\" / \"out\" for this\n",
     1,
     ""},
};

// An IMAP server that offers only LOGIN, so that the password goes out as a quoted string.
pop3::Script imap_login(const std::string& reply, pop3::Script rest)
{
    // The capabilities stand in the greeting, so the client does not ask for them and its LOGIN is
    // the first command, with the tag A1. The reply passed in must carry that tag: a reply with
    // another tag counts as unreadable.
    pop3::Script s{pop3::send_line("* OK [CAPABILITY IMAP4rev1] ready"), pop3::expect_line(),
                   pop3::send_line(reply)};
    // The further steps have to count the tags on from A2.
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Names no mailbox, so the default INBOX is expected in the STATUS command. The row for another
// mailbox adds its own line at the end, which works because this text ends with a newline.
const std::string kImapFile = "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\n";
// PASSWORD already stands for the real password here, as the test replaces that in the recorded
// bytes before it compares them.
const std::string kImapLogin = "A1 LOGIN \"alice\" \"PASSWORD\"\r\n";

// The client numbers its commands, so the tag of LOGOUT tells how far the run got: A3 after login
// and STATUS, A2 after a rejected login, A1 when no login was tried. After a reply that cannot be
// read there is no LOGOUT at all, as the row with two STATUS responses shows. That row also
// expects "inbox" to count as the same mailbox as INBOX, while "Archive" in the row before is
// another one and its 9 unread messages must not be taken.
const CheckRun kImapRuns[] = {
    {"imap_unread_of_the_whole_mailbox",
     imap_login("A1 OK Logged in",
                {pop3::expect_line(), pop3::send_line("* STATUS INBOX (MESSAGES 3412 UNSEEN 2)"),
                 pop3::send_line("A2 OK Status completed"), pop3::expect_line(), pop3::send_line("* BYE"),
                 pop3::send_line("A3 OK")}),
     kImapFile, "2 unread of 3,412 in INBOX\n", 0,
     kImapLogin + "A2 STATUS INBOX (MESSAGES UNSEEN)\r\nA3 LOGOUT\r\n"},
    {"imap_login_rejected_once",
     imap_login("A1 NO [AUTHENTICATIONFAILED] Authentication failed.",
                {pop3::expect_line(), pop3::send_line("* BYE"), pop3::send_line("A2 OK")}),
     kImapFile, "login rejected: NO [AUTHENTICATIONFAILED] Authentication failed.\n", 1,
     kImapLogin + "A2 LOGOUT\r\n"},
    {"imap_mailbox_that_does_not_exist",
     imap_login("A1 OK Logged in", {pop3::expect_line(),
                                    pop3::send_line("A2 NO [NONEXISTENT] Mailbox doesn't exist: Inbox/Work"),
                                    pop3::expect_line(), pop3::send_line("* BYE"), pop3::send_line("A3 OK")}),
     kImapFile + "mailbox = Inbox/Work\n",
     "this server has no mailbox Inbox/Work: NO [NONEXISTENT] Mailbox doesn't exist: Inbox/Work\n", 1,
     kImapLogin + "A2 STATUS Inbox/Work (MESSAGES UNSEEN)\r\nA3 LOGOUT\r\n"},
    // Only the STATUS response of the mailbox asked for counts, and only one.
    {"imap_status_of_another_mailbox",
     imap_login("A1 OK Logged in",
                {pop3::expect_line(), pop3::send_line("* STATUS Archive (MESSAGES 9 UNSEEN 9)"),
                 pop3::send_line("A2 OK Status completed"), pop3::expect_line(), pop3::send_line("* BYE"),
                 pop3::send_line("A3 OK")}),
     kImapFile,
     "logged in, but the reply to STATUS holds no unread count: * STATUS Archive (MESSAGES 9 UNSEEN 9)\n", 1,
     kImapLogin + "A2 STATUS INBOX (MESSAGES UNSEEN)\r\nA3 LOGOUT\r\n"},
    {"imap_two_status_responses_for_the_mailbox",
     imap_login("A1 OK Logged in",
                {pop3::expect_line(), pop3::send_line("* STATUS INBOX (MESSAGES 9 UNSEEN 1)"),
                 pop3::send_line("* STATUS inbox (MESSAGES 9 UNSEEN 7)"), pop3::send_line("A2 OK")}),
     kImapFile,
     "connected, but a reply of the server cannot be read (a second STATUS response for the mailbox): * "
     "STATUS "
     "inbox (MESSAGES 9 UNSEEN 7)\n",
     1, kImapLogin + "A2 STATUS INBOX (MESSAGES UNSEEN)\r\n"},
    // Mailutils with "tls-mode required": no LOGINDISABLED, but no password in the clear either.
    {"imap_tls_required_without_logindisabled",
     {pop3::send_line("* OK [CAPABILITY IMAP4rev1 STARTTLS XTLSREQUIRED] ready"), pop3::expect_line(),
      pop3::send_line("* BYE"), pop3::send_line("A1 OK")},
     kImapFile,
     "the server takes no login in the clear: use --starttls or --tls\n",
     1,
     "A1 LOGOUT\r\n"},
};

// Shared by the POP3 and the IMAP table, whose rows run through the same body.
class CheckRuns : public ::testing::TestWithParam<CheckRun> {};

TEST_P(CheckRuns, LogInOnceAndSayWhatCameOfIt)
{
    const CheckRun& r = GetParam();
    // The order matters: the peer must have its port before store_account writes it down, and both
    // files must be in the folder before the command starts there.
    pop3::Peer peer(r.script);
    TempFolder folder;
    store_account(folder, peer);
    // Without text there must be no file at all, since it is the missing file that selects the old
    // conversation.
    if (!r.connection.empty()) {
        store_connection(folder, r.connection);
    }
    // Runs in the temporary folder, where the command looks for its two files. Standard input is
    // empty, so --check has to manage without asking for anything.
    const Finished f = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
    EXPECT_EQ(f.status, r.status) << f.err;
    // The first line holds the port, which differs from run to run, so it is cut off before the
    // rest is compared.
    const auto first_end = f.out.find('\n');
    // Without a newline first_end would be npos, and first_end + 1 would wrap to 0 and compare the
    // whole output. The test stops here instead.
    ASSERT_NE(first_end, std::string::npos);
    // Takes what stands before " at ", the first 14 characters when the line begins as it should.
    EXPECT_EQ(f.out.substr(0, f.out.find(" at ")), "checking alice");
    EXPECT_EQ(f.out.substr(first_end + 1), r.out);
    EXPECT_EQ(f.out.find(kPassword), std::string::npos) << "the password shows on standard output";
    // Nothing else in this test compares standard error, so only this line would notice a password
    // there.
    EXPECT_EQ(f.err.find(kPassword), std::string::npos) << "the password shows on standard error";
    // The command may have ended while the peer's thread is still reading its last bytes. The
    // record is complete only when the peer is done with the connection.
    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    std::string wire = peer.received(0);
    // Each search starts at the beginning again, and the loop ends because the replacement does
    // not contain kPassword. One replacement would not do: a run of the old conversation can send
    // the password three times.
    for (auto at = wire.find(kPassword); at != std::string::npos; at = wire.find(kPassword)) {
        wire.replace(at, kPassword.size(), "PASSWORD");
    }
    // The whole conversation is compared, so a command too many, such as a second PASS after a
    // refusal, fails the test as surely as a missing one.
    EXPECT_EQ(wire, r.wire);
}

// The row "password_rejected_once" runs as
// Account/CheckRuns.LogInOnceAndSayWhatCameOfIt/password_rejected_once.
INSTANTIATE_TEST_SUITE_P(Account, CheckRuns, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });
// A second instantiation of the same suite needs a prefix of its own; "Imap" also lets a filter
// pick these rows alone.
INSTANTIATE_TEST_SUITE_P(Imap, CheckRuns, ::testing::ValuesIn(kImapRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// --check with a password command: it says where the secret came from, logs in with what the
// command printed (yotra33.ini's password is empty), and a failing command sends nothing.
TEST(AccountCheck, TakesThePasswordFromTheCommandAndSaysSo)
{
    // The login succeeds with a count in the reply, and quit() answers the QUIT that follows with
    // a connection file.
    pop3::Peer peer(login("+OK alice has 2 messages", quit()));
    TempFolder folder;
    // The stored password is empty, so a password on the wire can only have come from the command.
    ASSERT_EQ(write_settings_file(folder.file("yotra33.ini").c_str(), peer.address(), "alice", ""),
              SettingsWrite::written);
    {
        std::FILE* pw = std::fopen(folder.file("pw").c_str(), "w");
        ASSERT_NE(pw, nullptr);
        // The newline belongs to the command's output, not to the password: the wire is expected
        // to show a single CR LF behind it.
        std::fputs((kPassword + "\n").c_str(), pw);
        std::fclose(pw);
    }
    // The command holds the path of the file and not the password, which matters because the
    // output quotes the command.
    const std::string command = "cat " + folder.file("pw");
    store_connection(folder, kPlain + "password-command = " + command + "\n");
    const Finished f = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
    EXPECT_EQ(f.status, 0) << f.err;
    // Two lines must follow the first one: where the password came from, and then the count.
    EXPECT_EQ(f.out.substr(f.out.find('\n') + 1),
              "password from the command `" + command +
                  "` (password-command in yotra-connection.conf)\n2 messages\n");
    // The command's text is shown on purpose; what the command printed must not be.
    EXPECT_EQ(f.out.find(kPassword), std::string::npos) << "the password shows on standard output";
    EXPECT_EQ(f.err.find(kPassword), std::string::npos) << "the password shows on standard error";
    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    // A bare truth check prints neither string on a failure. EXPECT_EQ would print both, with the
    // password in them.
    EXPECT_TRUE(peer.received(0) == "USER alice\r\nPASS " + kPassword + "\r\nQUIT\r\n")
        << "the password of the command did not go out as it should";
}

// Three ways to fail: an exit status of 2 with words on standard error, success without any
// output, and a program that does not exist. Each must give status 1, a verdict with the reason,
// and no connection to the server.
TEST(AccountCheck, AFailingPasswordCommandIsAVerdictAndNoLogin)
{
    // The verdict is the middle of the expected output; the line before it and the one after it
    // are the same for all cases and are added below.
    const struct {
        std::string command;
        std::string verdict;
    } cases[] = {
        {"sh -c 'echo gpg: decryption failed: No secret key >&2; exit 2'",
         "the password command failed: exited with status 2: gpg: decryption failed: No secret key\n"},
        {"true", "the password command failed: printed nothing\n"},
        {"/nonexistent/oama access alice",
         "the password command failed: cannot run /nonexistent/oama: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        // All cases fail on the same source lines, so this puts the command at hand into the
        // failure message.
        SCOPED_TRACE(c.command);
        // This peer would take a connection and greet, so one made by mistake shows up in its
        // count.
        pop3::Peer peer({pop3::send_line("+OK ready")});
        TempFolder folder;
        // A stored password is there too. The command must not fall back on it when the password
        // command fails.
        store_account(folder, peer);
        // With auth = xoauth2 the output speaks of a "token from the command"; with plain
        // authentication, as in the test above, it is a "password".
        store_connection(folder, kPlain + "password-command = " + c.command + "\nauth = xoauth2\n");
        const Finished f = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_EQ(f.out.substr(f.out.find('\n') + 1), "token from the command `" + c.command +
                                                          "` (password-command in yotra-connection.conf)\n" +
                                                          c.verdict + "no login was sent to the server\n");
        // connections() counts only what the peer has accepted, so 0 proves nothing while a
        // connection may still wait in the kernel's queue.
        ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
        EXPECT_EQ(peer.connections(), 0) << "it connected all the same";
    }
}

// The peer hangs up at once, since only the lines printed about the account matter here. The test
// leaves open which verdict follows and asks only for status 1.
TEST(AccountCheck, NamesTheModeAndAnExtraAuthorityOnItsFirstLines)
{
    pop3::Peer peer({pop3::close_connection()});
    TempFolder folder;
    store_account(folder, peer);
    store_connection(folder, "user = alice\nhost = 127.0.0.1\nsecurity = tls\ncafile = /tmp/test-ca.pem\n");
    const Finished f = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
    EXPECT_EQ(f.status, 1);
    const std::string port = std::to_string(peer.port());
    // rfind with position 0 can match only at the start, so it returns 0 when the output begins
    // with this text and npos otherwise. The verdict behind these lines is not compared.
    EXPECT_EQ(
        f.out.rfind("checking alice at 127.0.0.1 port " + port +
                        ": POP3 over TLS\n"
                        "trusting, besides the system's authorities, those in /tmp/test-ca.pem (cafile in "
                        "yotra-connection.conf)\n",
                    0),
        0u)
        << f.out;
}

// Status 2 means that the check could not begin, as opposed to 1 for one that ran and found
// something wrong. The reason goes to standard error, and standard output stays empty.
TEST(AccountCheck, RefusesWithoutAnAccountOrWithAFileItCannotTake)
{
    struct Case {
        const char* name;
        // Whether yotra33.ini is written before the run.
        bool account;
        std::string connection;
        // How standard error must begin. The first case leaves out the end of its line, so more
        // may follow there.
        std::string error;
    };
    // The second file fails while it is read, with the number of the line at fault. The third one
    // reads well but names bob, while store_account writes alice.
    const Case cases[] = {
        {"no account", false, "", "yotra-account: no yotra33.ini in the current folder"},
        {"malformed", true, "user = alice\nsecurity = maybe\n",
         "yotra-account: yotra-connection.conf, line 2: security \"maybe\" is none of tls, starttls, none\n"},
        {"another user", true, "user = bob\nhost = h\nsecurity = tls\n",
         "yotra-account: yotra-connection.conf was written for the user \"bob\", not for the account in "
         "yotra33.ini\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pop3::Peer peer({pop3::send_line("+OK ready")});
        TempFolder folder;
        if (c.account) {
            store_account(folder, peer);
        }
        if (!c.connection.empty()) {
            store_connection(folder, c.connection);
        }
        const Finished f = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
        EXPECT_EQ(f.status, 2);
        // A comparison of the beginning only, through the same rfind at position 0.
        EXPECT_EQ(f.err.rfind(c.error, 0), 0u) << f.err;
        EXPECT_EQ(f.out, "");
        // The command has ended: a connection it made is in the peer's hands once the listener
        // holds nothing unaccepted.
        ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
        EXPECT_EQ(peer.connections(), 0) << "it connected all the same";
    }
}

// The options that write the connection file beside the settings file.
struct Written {
    const char* name;
    // The command line without the program itself, which the test puts in front.
    std::vector<std::string> args;
    std::string file; // the connection file's settings lines, or empty when none may exist
};

void PrintTo(const Written& w, std::ostream* os)
{
    *os << w.name;
}

// The expected files show which settings are left out: the POP3 rows have no protocol line, and
// only the row with --no-push has a push line. Options may stand before or after the host, port
// and user. The last row gives no security option, and then no connection file may remain.
const Written kWritten[] = {
    {"tls", {"--tls", "localhost", "995", "alice"}, "user = alice\nhost = localhost\nsecurity = tls\n"},
    // The system's own bundle: a cafile must be a readable file of certificates to be stored.
    {"starttls_with_cafile",
     {"--starttls", "--cafile", "/etc/ssl/certs/ca-certificates.crt", "localhost", "110", "alice"},
     "user = alice\nhost = localhost\nsecurity = starttls\ncafile = /etc/ssl/certs/ca-certificates.crt\n"},
    {"plain_after_the_words",
     {"localhost", "110", "alice", "--plain"},
     "user = alice\nhost = localhost\nsecurity = none\n"},
    {"imap_without_push",
     {"--imap", "--tls", "--no-push", "localhost", "993", "alice"},
     "user = alice\nhost = localhost\nsecurity = tls\nprotocol = imap\npush = no\n"},
    {"none_removes_an_old_one", {"localhost", "110", "alice"}, ""},
};

// Each row of kWritten becomes one test, which starts from a folder with an old connection file in
// it.
class AccountOptions : public ::testing::TestWithParam<Written> {};

TEST_P(AccountOptions, WriteTheConnectionFileOrRemoveAnOldOne)
{
    const Written& w = GetParam();
    TempFolder folder;
    // Written for another user and host, so any part of it that survives shows in the comparison.
    // Left in place beside the new settings file, it would make --check refuse the account.
    store_connection(folder, "user = old\nhost = old.example.org\nsecurity = tls\n");
    std::vector<std::string> argv{YOTRA_ACCOUNT};
    argv.insert(argv.end(), w.args.begin(), w.args.end());
    // The password reaches the command as one line on standard input.
    const Finished f = run(argv, folder.path(), kPassword + "\n");
    EXPECT_EQ(f.status, 0) << f.err;
    if (w.file.empty()) {
        // The whole folder is compared, so neither the old connection file nor any other file may
        // be left.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"});
        return;
    }
    // entries() sorts by bytes, and '-' comes before '3', so the connection file is the first of
    // the two.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"yotra-connection.conf", "yotra33.ini"}));
    const std::string text = read_file(folder.file("yotra-connection.conf"));
    // What stands above the "user =" line is not compared. Without such a line find gives npos,
    // and substr throws, which gtest reports as a failure.
    EXPECT_EQ(text.substr(text.find("user =")), w.file);
    EXPECT_NE(f.out.find("wrote yotra-connection.conf"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Account, AccountOptions, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

// With a password command nothing is read from standard input, yotra33.ini keeps an empty
// password, and the connection file names the command (and the mechanism of a token).
TEST(AccountOptions, PasswordCommandAsksForNoPasswordAndStoresNone)
{
    // Between them the cases give both options their value in both ways, as a word of its own and
    // behind "=". The third leaves POP3 as the protocol and still gets a token, since that depends
    // on auth.
    const struct {
        std::vector<std::string> args;
        // The settings lines of the connection file, compared from "user =" to its end.
        std::string file;
        // A piece of standard output that may stand anywhere in it.
        std::string said;
    } cases[] = {
        {{"--tls", "--password-command", "secret-tool lookup service yotra user alice", "localhost", "995",
          "alice"},
         "user = alice\nhost = localhost\nsecurity = tls\npassword-command = secret-tool lookup service "
         "yotra "
         "user alice\n",
         "POP3 over TLS with localhost, password from the command `secret-tool lookup service yotra user "
         "alice` "
         "at each check"},
        {{"--imap", "--tls", "--password-command=oama access alice@outlook.com", "--auth", "xoauth2",
          "localhost", "993", "alice"},
         "user = alice\nhost = localhost\nsecurity = tls\nprotocol = imap\npassword-command = oama access "
         "alice@outlook.com\nauth = xoauth2\n",
         "token from the command `oama access alice@outlook.com` at each check"},
        {{"--starttls", "--password-command", "helper", "--auth=oauthbearer", "localhost", "110", "alice"},
         "user = alice\nhost = localhost\nsecurity = starttls\npassword-command = helper\nauth = "
         "oauthbearer\n",
         "token from the command `helper`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        std::vector<std::string> argv{YOTRA_ACCOUNT};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Whatever waits on standard input is not taken for a password.
        const Finished f = run(argv, folder.path(), kPassword + "\n");
        ASSERT_EQ(f.status, 0) << f.err;
        const std::string text = read_file(folder.file("yotra-connection.conf"));
        // The command is stored as one line with its blanks, whichever way it was given.
        EXPECT_EQ(text.substr(text.find("user =")), c.file);
        EXPECT_NE(f.out.find(c.said), std::string::npos) << f.out;
        sockaddr_in address{};
        char user[kTextSize] = {};
        char pass[kTextSize] = {};
        // Read back through read_settings_file, as the program's own code would, and not compared
        // as text.
        ASSERT_TRUE(read_settings_file(folder.file("yotra33.ini").c_str(), address, user, pass));
        // The right user shows that the file was really read, which gives the empty password below
        // its meaning.
        EXPECT_STREQ(user, "alice");
        EXPECT_STREQ(pass, "") << "a password was stored";
    }
}

// Each command line breaks one rule. It must end with a status other than 0, name the rule on
// standard error and leave the folder empty.
TEST(AccountOptionRefusals, SayWhyAndWriteNothing)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--tls", "--plain", "h", "995", "alice"}, "give only one of --tls, --starttls and --plain"},
        {{"--cafile", "/x.pem", "h", "110", "alice"}, "--cafile goes with --tls or --starttls only"},
        {{"--plain", "--cafile", "/x.pem", "h", "110", "alice"},
         "--cafile goes with --tls or --starttls only"},
        {{"--tls", "h", "995", "alice", "--cafile"}, "--cafile needs a file"},
        {{"--tls", "127.0.0.1", "995", "al ice\x1b"},
         "cannot write yotra-connection.conf: user holds a control character"},
        {{"--password-command", "pass show mail", "h", "110", "alice"},
         "--password-command goes with one of --tls, --starttls and --plain"},
        {{"--tls", "--auth", "xoauth2", "h", "995", "alice"}, "--auth goes with --password-command"},
        {{"--tls", "--password-command", "x", "--auth", "oauth2", "h", "995", "alice"},
         "--auth takes xoauth2, oauthbearer or plain"},
        {{"--tls", "--password-command", "", "h", "995", "alice"}, "--password-command needs a command"},
        {{"--tls", "--password-command", "pass show 'mail", "127.0.0.1", "995", "alice"},
         "cannot write yotra-connection.conf: password-command: the command has an unclosed '"},
        {{"--tls", "--password-command", "pass show mail ", "127.0.0.1", "995", "alice"},
         "cannot write yotra-connection.conf: a password-command that begins or ends with a blank"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(error);
        TempFolder folder;
        std::vector<std::string> argv{YOTRA_ACCOUNT};
        argv.insert(argv.end(), args.begin(), args.end());
        // A password is offered here as well, so none of the refusals can come from a missing one.
        const Finished f = run(argv, folder.path(), kPassword + "\n");
        EXPECT_NE(f.status, 0);
        // Looked for anywhere in standard error, as the expected texts are only parts of the
        // message.
        EXPECT_NE(f.err.find(error), std::string::npos) << f.err;
        // This covers yotra33.ini as well: written before the connection file was refused, it
        // would leave an account without the security the user asked for.
        EXPECT_TRUE(folder.entries().empty());
    }
}

} // namespace
} // namespace tools_test
