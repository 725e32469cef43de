// The IMAP conversation against the scripted peer, as a connection file with protocol = imap asks
// for it: the bytes on the wire for each way to log in, and the status and the -v message for
// each kind of reply (untagged noise, literals, BYE anywhere, NO and BAD, counts that are cut or
// absurd, a wrong tag).
#include <cstring>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "exchange_fixture.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe/check_run.h"
#include "probe/readline.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

// Each row of this table pairs the script a peer plays with everything one IMAP check must leave
// behind: the status shown, the message window's text and the bytes the client sent. Small
// builders assemble the scripts from lines sent and commands read, exchanges() lists the rows, and
// the parameterised test runs each one with -v off and on. The script itself does not say what a
// command must look like; a wrong command shows up only when the received bytes are compared with
// `wire` after the run. Command tags count up from A1 through a connection, so scripts, expected
// wire and logout tag have to change together. A last test covers a check with mail off, which
// connects but sends nothing.
struct Exchange {
    const char* name;
    Security security;
    pop3::Script script;
    Expected status;
    // Compared whole when -v is on, except that a text ending in a line feed in a row with tls set
    // is only a required beginning. With -v off the message must be empty, whatever stands here.
    std::string verbose_message;
    // The client's clear-text bytes, tags and line ends included. In a row with tls set it is only
    // the beginning of what the peer receives.
    std::string wire;
    bool tls = false;         // a handshake began: the wire holds TLS records after it
    std::string user = kUser; // the account's, where a case needs another
    std::string pass = kPass;
    // Aggregate initialisation goes by position: a row that needs another mailbox must spell out
    // the members before it, as in `false, kUser, kPass, "Work"`.
    std::string mailbox = "INBOX";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Exchange. Without it a failure would print the struct as raw bytes.
void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << e.name;
}

// Dovecot 2.3's greeting, as Debian 12 configures it.
const std::string kDovecot = "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ "
                             "STARTTLS AUTH=PLAIN] Dovecot (Debian) ready.";
// AUTH=PLAIN without SASL-IR: the AUTHENTICATE command must go out alone, and the message follows
// only after the server's "+".
const std::string kPlainNoIr = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready";
// No AUTH=PLAIN leaves the LOGIN command, and no LITERAL+ means that a string sent as a literal
// has to wait for a continuation.
const std::string kLoginOnly = "* OK [CAPABILITY IMAP4rev1] ready";
// With LITERAL+ the size is written {10+} and the bytes follow at once, so the script sends no "+"
// between the two lines it reads.
const std::string kLoginPlus = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready";
// Neither AUTH=PLAIN nor a permitted LOGIN: on an unencrypted connection the client is left with
// nothing but LOGOUT.
const std::string kLoginDisabled = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready";

// "\0alice\0s3cret" in base64: the PLAIN message of the test account.
const std::string kPlainMessage = "AGFsaWNlAHMzY3JldA==";
// Objects at namespace scope are initialised in the order of their definitions within a file, so
// kPlainMessage must stay above this line, and this line above kWired.
const std::string kAuthIr = "A1 AUTHENTICATE PLAIN " + kPlainMessage + "\r\n";
// Tag A2 fits a conversation whose login took exactly one command. Where a CAPABILITY comes first
// or PREAUTH saves the login, status_of() is given the tag instead.
const std::string kStatus2 = "A2 STATUS INBOX (MESSAGES UNSEEN)\r\n";
const std::string kLogout3 = "A3 LOGOUT\r\n";

const Expected kTwo{" 2", "mails", ID_BMP_MAIL};
// The server could be talked to but gave no usable count: login refused, mailbox unknown, or no
// valid UNSEEN. In each row with this status the client still says LOGOUT.
const Expected kRefused{"server", "refused", ID_BMP_NEUTRAL};
// The connection failed or its replies can no longer be followed. No row with this status has a
// LOGOUT in its wire, so its script needs no logout() step.
const Expected kDown{"Net", "down", ID_BMP_FAULT};

// Joins partial scripts into one, keeping their order. A braced step such as `{expect_line()}`
// counts as a script of its own, which lets single steps stand beside the results of lines() and
// answer(). For example, concat({lines({greeting}), answer({"A1 OK"})}) sends the greeting, reads
// one line, then sends the reply.
pop3::Script concat(std::initializer_list<pop3::Script> parts)
{
    pop3::Script s;
    for (const pop3::Script& p : parts) {
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// Sends without reading first, which suits a greeting or replies that follow bytes already sent.
// To have the peer wait for the client, use answer().
pop3::Script lines(std::initializer_list<std::string> texts)
{
    pop3::Script s;
    for (const std::string& t : texts) {
        s.push_back(send_line(t));
    }
    return s;
}

// A command read, then the replies.
pop3::Script answer(std::initializer_list<std::string> replies)
{
    // Reads one line, not one command. A command that continues on a second line, as LOGIN with a
    // literal does, needs two reading steps, or the reply would go out too early and the rest of
    // the script would be a line behind.
    return concat({{expect_line()}, lines(replies)});
}

// The reply to LOGOUT with tag `tag`: a BYE before it, as servers send.
pop3::Script logout(const std::string& tag)
{
    // The tag is that of the command after the last one answered: A3 after a login and a STATUS,
    // A2 after a refused login, A1 if no command came before.
    return concat({answer({"* BYE Logging out", tag + " OK Logout completed."}), {close_connection()}});
}

// Dovecot's greeting, the login taken, then the replies to STATUS and the logout.
pop3::Script dovecot(std::initializer_list<std::string> status_replies)
{
    // The tags are fixed here: A1 for the login, A3 for the logout. The caller's replies must
    // therefore carry the A2 themselves. Because kDovecot offers SASL-IR, the login is a single
    // line and one answer() covers it.
    return concat({lines({kDovecot}), answer({"A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in"}),
                   answer(status_replies), logout("A3")});
}

// The mailbox is put in unchanged, so the caller passes it as it must appear on the wire:
// `Entw&APw-rfe` or a name with its quotes and backslashes, not the name from the connection file.
std::string status_of(const std::string& mailbox, int tag = 2)
{
    return "A" + std::to_string(tag) + " STATUS " + mailbox + " (MESSAGES UNSEEN)\r\n";
}

// The whole conversation of a run against kDovecot for INBOX, also where the STATUS reply turned
// out useless, since the client logs out after that too.
const std::string kWired = kAuthIr + kStatus2 + kLogout3;

std::vector<Exchange> exchanges()
{
    // Longer than the 8 KiB the reader keeps of a line. As noise before the reply it must do no
    // harm; put before UNSEEN it pushes the count out of the kept part, and the result is
    // "refused" rather than a number. The message expected there stops at 119 characters: 17 for
    // the heading with its line feed and 102 of the response.
    const std::string big(9000, 'x');
    // Literal sizes count bytes, not characters: the password with an a-umlaut has 8 characters
    // but is announced as {9}. A \x escape swallows every hex digit after it, so the letter
    // following one must not be a to f. The forged "A2 OK" sits in a literal of 14 bytes, 12 of
    // text plus CR and LF; read as a line, it would end the STATUS before its count arrived. The
    // count 4294967296 is 2 to the 32nd: cut to 32 bits it would be 0 and pass for an empty
    // mailbox.
    return {
        // The ways to log in, each with its exact wire.
        {"authenticate_plain_with_initial_response", Security::none,
         dovecot({"* STATUS INBOX (MESSAGES 5 UNSEEN 2)", "A2 OK Status completed."}), kTwo, "", kWired},
        {"authenticate_plain_after_a_continuation", Security::none,
         concat({lines({kPlainNoIr}), answer({"+ "}), answer({"A1 OK Logged in"}),
                 answer({"* STATUS INBOX (MESSAGES 5 UNSEEN 2)", "A2 OK"}), logout("A3")}),
         kTwo, "", "A1 AUTHENTICATE PLAIN\r\n" + kPlainMessage + "\r\n" + kStatus2 + kLogout3},
        // Any UTF-8 goes through PLAIN as it is.
        {"authenticate_plain_carries_utf8", Security::none, dovecot({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}),
         kTwo, "", "A1 AUTHENTICATE PLAIN AGFsaWNlAHDDpHNzd29ydA==\r\n" + kStatus2 + kLogout3, false, "alice",
         "p\xc3\xa4sswort"},
        {"capabilities_asked_when_the_greeting_has_none", Security::none,
         concat({lines({"* OK IMAP ready"}), answer({"* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR", "A1 OK"}),
                 answer({"A2 OK"}), answer({"* STATUS INBOX (MESSAGES 3 UNSEEN 2)", "A3 OK"}), logout("A4")}),
         kTwo, "",
         "A1 CAPABILITY\r\nA2 AUTHENTICATE PLAIN " + kPlainMessage + "\r\n" + status_of("INBOX", 3) +
             "A4 LOGOUT\r\n"},
        {"login_with_quoted_strings", Security::none,
         concat({lines({kLoginOnly}), answer({"A1 OK"}), answer({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}),
                 logout("A3")}),
         kTwo, "", "A1 LOGIN \"alice\" \"s3cret\"\r\n" + kStatus2 + kLogout3},
        {"login_escapes_quotes_and_backslashes", Security::none,
         concat({lines({kLoginOnly}), answer({"A1 OK"}), answer({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}),
                 logout("A3")}),
         kTwo, "", "A1 LOGIN \"al\\\"ice\" \"s3\\\\cret\"\r\n" + kStatus2 + kLogout3, false, "al\"ice",
         "s3\\cret"},
        // 8-bit text cannot be quoted: a literal, sent after the server's "+".
        {"login_with_a_literal_after_the_continuation", Security::none,
         concat({lines({kLoginOnly}), answer({"+ Ready for literal data"}), answer({"A1 OK"}),
                 answer({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}), logout("A3")}),
         kTwo, "", "A1 LOGIN \"alice\" {9}\r\np\xc3\xa4sswort\r\n" + kStatus2 + kLogout3, false, "alice",
         "p\xc3\xa4sswort"},
        {"login_with_a_literal_plus", Security::none,
         concat({lines({kLoginPlus}),
                 {expect_line()},
                 answer({"A1 OK"}),
                 answer({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}),
                 logout("A3")}),
         kTwo, "", "A1 LOGIN {10+}\r\nb\xc3\xa4rbel-\xc3\xa9 \"s3cret\"\r\n" + kStatus2 + kLogout3, false,
         "b\xc3\xa4rbel-\xc3\xa9"},
        {"login_refused_before_the_literal", Security::none,
         concat({lines({kLoginOnly}), answer({"A1 NO [AUTHENTICATIONFAILED] nope"}), logout("A2")}), kRefused,
         "Login refused:\nNO [AUTHENTICATIONFAILED] nope", "A1 LOGIN \"alice\" {9}\r\nA2 LOGOUT\r\n", false,
         "alice", "p\xc3\xa4sswort"},
        {"preauth_skips_the_login", Security::none,
         concat({lines({"* PREAUTH [CAPABILITY IMAP4rev1] Logged in as alice"}),
                 answer({"* STATUS INBOX (MESSAGES 9 UNSEEN 2)", "A1 OK"}), logout("A2")}),
         kTwo, "", status_of("INBOX", 1) + "A2 LOGOUT\r\n"},
        // The mailbox as the connection file names it: an atom, quoted, or in modified UTF-7.
        {"mailbox_as_an_atom", Security::none, dovecot({"* STATUS Inbox/Work (UNSEEN 2)", "A2 OK"}), kTwo, "",
         kAuthIr + status_of("Inbox/Work") + kLogout3, false, kUser, kPass, "Inbox/Work"},
        {"mailbox_quoted", Security::none, dovecot({"* STATUS \"My \\\"Box\\\"\" (UNSEEN 2)", "A2 OK"}), kTwo,
         "", kAuthIr + status_of("\"My \\\"Box\\\"\"") + kLogout3, false, kUser, kPass, "My \"Box\""},
        {"mailbox_in_modified_utf7", Security::none, dovecot({"* STATUS Entw&APw-rfe (UNSEEN 2)", "A2 OK"}),
         kTwo, "", kAuthIr + status_of("Entw&APw-rfe") + kLogout3, false, kUser, kPass, "Entw\xc3\xbcrfe"},
        {"mailbox_with_an_ampersand", Security::none, dovecot({"* STATUS \"R&-D\" (UNSEEN 2)", "A2 OK"}),
         kTwo, "", kAuthIr + status_of("R&-D") + kLogout3, false, kUser, kPass, "R&D"},
        // Replies the reader must get through.
        {"one_unread",
         Security::none,
         dovecot({"* STATUS INBOX (MESSAGES 1 UNSEEN 1)", "A2 OK"}),
         {"one", "mail", ID_BMP_MAIL},
         "",
         kWired},
        {"none_unread",
         Security::none,
         dovecot({"* STATUS INBOX (MESSAGES 12 UNSEEN 0)", "A2 OK"}),
         {"no", "mail", ID_BMP_NOMAIL},
         "",
         kWired},
        {"mailbox_name_as_a_literal_in_the_reply", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 {expect_line(), send_bytes("* STATUS {5}\r\nINBOX (MESSAGES 5 UNSEEN 2)\r\n")},
                 lines({"A2 OK"}),
                 logout("A3")}),
         kTwo, "", kWired},
        {"untagged_noise_and_a_literal_before_the_reply", Security::none,
         concat({lines({kDovecot}),
                 answer({"* CAPABILITY IMAP4rev1", "A1 OK"}),
                 {expect_line(), send_line("* 5 EXISTS"), send_line("* OK [ALERT] System going down at noon"),
                  send_bytes("* 1 FETCH (BODY[] {14}\r\nA2 OK forged\r\n)\r\n"), send_line("* XYZZY " + big),
                  send_line("* STATUS INBOX (MESSAGES 5 UNSEEN 2)"), send_line("* 6 EXISTS"),
                  send_line("A2 OK")},
                 logout("A3")}),
         kTwo, "", kWired},
        {"status_reply_without_unseen", Security::none, dovecot({"* STATUS INBOX (MESSAGES 5)", "A2 OK"}),
         kRefused, "No unread count:\n* STATUS INBOX (MESSAGES 5)", kWired},
        {"no_status_response", Security::none, dovecot({"A2 OK Status completed."}), kRefused,
         "No unread count:\nOK Status completed.", kWired},
        {"count_beyond_int", Security::none, dovecot({"* STATUS INBOX (UNSEEN 4294967296)", "A2 OK"}),
         kRefused, "No unread count:\n* STATUS INBOX (UNSEEN 4294967296)", kWired},
        {"negative_count", Security::none, dovecot({"* STATUS INBOX (UNSEEN -2)", "A2 OK"}), kRefused,
         "No unread count:\n* STATUS INBOX (UNSEEN -2)", kWired},
        {"count_not_digits", Security::none, dovecot({"* STATUS INBOX (UNSEEN two)", "A2 OK"}), kRefused,
         "No unread count:\n* STATUS INBOX (UNSEEN two)", kWired},
        // The count lies beyond the cut of a long line: lost, not guessed.
        {"count_cut_by_a_long_line", Security::none,
         dovecot({"* STATUS INBOX (MESSAGES 5 X-PAD " + big + " UNSEEN 2)", "A2 OK"}), kRefused,
         ("No unread count:\n* STATUS INBOX (MESSAGES 5 X-PAD " + big).substr(0, 119), kWired},
        {"status_no", Security::none, dovecot({"A2 NO [NONEXISTENT] Mailbox doesn't exist: INBOX"}), kRefused,
         "No mailbox INBOX:\nNO [NONEXISTENT] Mailbox doesn't exist: INBOX", kWired},
        {"status_bad", Security::none, dovecot({"A2 BAD Error in IMAP command STATUS"}), kRefused,
         "No mailbox INBOX:\nBAD Error in IMAP command STATUS", kWired},
        {"login_no", Security::none,
         concat({lines({kDovecot}), answer({"A1 NO [AUTHENTICATIONFAILED] Authentication failed."}),
                 logout("A2")}),
         kRefused, "Login refused:\nNO [AUTHENTICATIONFAILED] Authentication failed.",
         kAuthIr + "A2 LOGOUT\r\n"},
        {"login_bad", Security::none, concat({lines({kLoginOnly}), answer({"A1 BAD syntax"}), logout("A2")}),
         kRefused, "Login refused:\nBAD syntax", "A1 LOGIN \"alice\" \"s3cret\"\r\nA2 LOGOUT\r\n"},
        // PLAIN has one round: a server that asks for more gets the exchange cancelled.
        {"second_continuation_cancels_the_login", Security::none,
         concat({lines({kPlainNoIr}), answer({"+ "}), answer({"+ more?"}), answer({"A1 BAD Cancelled"}),
                 logout("A2")}),
         kRefused, "Login refused:\nBAD Cancelled",
         "A1 AUTHENTICATE PLAIN\r\n" + kPlainMessage + "\r\n*\r\nA2 LOGOUT\r\n"},
        {"login_disabled_in_the_clear", Security::none, concat({lines({kLoginDisabled}), logout("A1")}),
         kRefused, "No login in the clear:\n" + kLoginDisabled, "A1 LOGOUT\r\n"},
        // A tagged reply with another tag: the replies are out of step, nothing of them is trusted.
        {"reply_with_another_tag", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}), answer({"A7 OK"})}), kDown,
         "Unreadable reply (a reply with another tag):\nA7 OK", kAuthIr + kStatus2},
        {"huge_literal", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}), answer({"* 1 FETCH (BODY[] {4294967295}"})}), kDown,
         "Unreadable reply (a literal beyond 64 KiB):\n* 1 FETCH (BODY[] {4294967295}", kAuthIr + kStatus2},
        {"continuation_nothing_asked_for", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}), answer({"+ hm"})}), kDown,
         "Unreadable reply (a continuation request nothing asked for):\n+ hm", kAuthIr + kStatus2},
        // BYE ends the run wherever it comes.
        {"bye_as_the_greeting", Security::none, lines({"* BYE Too many connections"}), kDown,
         "No OK greeting:\n* BYE Too many connections", ""},
        {"pop3_greeting", Security::none, lines({"+OK POP3 ready"}), kDown, "No OK greeting:\n+OK POP3 ready",
         ""},
        {"bye_to_capability", Security::none, concat({lines({"* OK hi"}), answer({"* BYE shutting down"})}),
         kDown, "Closed by the server:\n* BYE shutting down", "A1 CAPABILITY\r\n"},
        {"bye_to_the_login", Security::none,
         concat({lines({kDovecot}), answer({"* BYE Disconnected for inactivity."})}), kDown,
         "Closed by the server:\n* BYE Disconnected for inactivity.", kAuthIr},
        {"bye_to_status", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}), answer({"* BYE Server shutting down."})}), kDown,
         "Closed by the server:\n* BYE Server shutting down.", kAuthIr + kStatus2},
        {"closed_after_status", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}), {expect_line(), close_connection()}}), kDown,
         "Fehler beim Socket-Lesen", kAuthIr + kStatus2},
        // A server that closes at LOGOUT without its tagged reply: the count stands.
        {"closed_at_logout", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 answer({"* STATUS INBOX (UNSEEN 2)", "A2 OK"}),
                 answer({"* BYE"}),
                 {close_connection()}}),
         kTwo, "", kWired},
        // STARTTLS: nothing after a refusal, and nothing of the login before the handshake.
        {"starttls_refused", Security::starttls, concat({lines({kDovecot}), answer({"A1 NO not now"})}),
         kDown, "STARTTLS refused:\nNO not now", "A1 STARTTLS\r\n"},
        {"starttls_bad", Security::starttls, concat({lines({"* OK hi"}), answer({"A1 BAD unknown command"})}),
         kDown, "STARTTLS refused:\nBAD unknown command", "A1 STARTTLS\r\n"},
        {"starttls_on_a_preauth_connection", Security::starttls, lines({"* PREAUTH hi"}), kDown,
         "STARTTLS refused:\n* PREAUTH hi", ""},
        {"bye_to_starttls", Security::starttls, concat({lines({kDovecot}), answer({"* BYE no"})}), kDown,
         "Closed by the server:\n* BYE no", "A1 STARTTLS\r\n"},
        // More behind the OK to STARTTLS, before the handshake: an injection (RFC 3207 5) of
        // capabilities that would be read as if TLS had protected them. Nothing more goes out.
        {"data_behind_the_starttls_ok", Security::starttls,
         concat({lines({kDovecot}),
                 {expect_line()},
                 {send_bytes("A1 OK Begin TLS negotiation now.\r\n* OK [CAPABILITY AUTH=PLAIN] forged\r\n")},
                 {close_connection()}}),
         kDown, "Data before TLS after STARTTLS:\n* OK [CAPABILITY AUTH=PLAIN] forged", "A1 STARTTLS\r\n"},
        // The handshake met plain text; the peer answers the client's hello, which always holds
        // a line feed (its supported_groups extension is type 10).
        {"plain_text_after_starttls", Security::starttls,
         concat({lines({kDovecot}),
                 answer({"A1 OK Begin TLS negotiation now."}),
                 answer({"* OK [CAPABILITY AUTH=PLAIN] forged"}),
                 {close_connection()}}),
         kDown, "Plain text, not TLS:\n* OK [CAPABILITY AUTH=PLAIN] forged", "A1 STARTTLS\r\n", true},
        // The STATUS response counts only for the mailbox asked for, and only once.
        {"status_for_another_mailbox", Security::none,
         dovecot({"* STATUS Archive (MESSAGES 9 UNSEEN 9)", "A2 OK"}), kRefused,
         "No unread count:\n* STATUS Archive (MESSAGES 9 UNSEEN 9)", kWired},
        {"status_for_another_mailbox_first", Security::none,
         dovecot({"* STATUS Archive (MESSAGES 9 UNSEEN 9)", "* STATUS INBOX (MESSAGES 5 UNSEEN 2)", "A2 OK"}),
         kTwo, "", kWired},
        {"status_for_another_mailbox_last", Security::none,
         dovecot({"* STATUS INBOX (MESSAGES 5 UNSEEN 2)", "* STATUS Archive (MESSAGES 9 UNSEEN 9)", "A2 OK"}),
         kTwo, "", kWired},
        {"inbox_named_in_another_case", Security::none,
         dovecot({"* STATUS inbox (MESSAGES 5 UNSEEN 2)", "A2 OK"}), kTwo, "", kWired},
        {"inbox_quoted", Security::none, dovecot({"* STATUS \"Inbox\" (MESSAGES 5 UNSEEN 2)", "A2 OK"}), kTwo,
         "", kWired},
        {"other_mailbox_in_another_case", Security::none,
         concat({lines({kDovecot}), answer({"A1 OK"}),
                 answer({"* STATUS work (MESSAGES 9 UNSEEN 9)", "A2 OK"}), logout("A3")}),
         kRefused, "No unread count:\n* STATUS work (MESSAGES 9 UNSEEN 9)",
         kAuthIr + status_of("Work") + kLogout3, false, kUser, kPass, "Work"},
        {"mailbox_named_by_a_literal", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 {expect_line()},
                 {send_bytes("* STATUS {4}\r\nWork (MESSAGES 5 UNSEEN 2)\r\nA2 OK\r\n")},
                 logout("A3")}),
         kTwo, "", kAuthIr + status_of("Work") + kLogout3, false, kUser, kPass, "Work"},
        {"second_status_for_the_mailbox", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 answer({"* STATUS INBOX (MESSAGES 5 UNSEEN 2)", "* STATUS INBOX (MESSAGES 5 UNSEEN 3)",
                         "A2 OK"}),
                 {close_connection()}}),
         kDown,
         "Unreadable reply (a second STATUS response for the mailbox):\n* STATUS INBOX (MESSAGES 5 UNSEEN 3)",
         kAuthIr + kStatus2},
        {"item_twice_in_the_status", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 answer({"* STATUS INBOX (UNSEEN 2 UNSEEN 0)", "A2 OK"}),
                 {close_connection()}}),
         kDown,
         "Unreadable reply (an item twice in one STATUS response):\n* STATUS INBOX (UNSEEN 2 UNSEEN 0)",
         kAuthIr + kStatus2},
        // A response no server sends ends the check at the bound, with no LOGOUT into it.
        {"greeting_beyond_any_line",
         Security::none,
         {send_bytes("* OK " + std::string(kServerLineLimit, 'x') + "\r\n"), close_connection()},
         kDown,
         "A line of the server longer than 65536 bytes",
         ""},
        {"endless_status_response", Security::none,
         concat({lines({kDovecot}),
                 answer({"A1 OK"}),
                 {expect_line()},
                 {send_bytes("* STATUS INBOX (" + std::string(3 * kServerLineLimit, 'x'))},
                 {close_connection()}}),
         kDown, "A line of the server longer than 65536 bytes", kAuthIr + kStatus2},
        {"plain_imap_on_a_tls_port", Security::tls, concat({lines({kDovecot}), {close_connection()}}), kDown,
         "Plain text, not TLS:\n", "", true},
    };
}

// A suite type of its own, whose parameter is a pair: the row and whether -v is on.
class ImapExchange : public ExchangeTest<Exchange> {};

// Plays one row against a peer on the loopback address and then checks the traces of the run from
// the inside out: status, message, window requests, and last the bytes the peer collected. The
// peer has to exist before the account is set, because the account needs its address.
TEST_P(ImapExchange, LeavesStatusWireAndWindowRequests)
{
    const auto& [e, verbose_flag] = GetParam();
    pop3::Peer peer(e.script);
    // The second argument switches the mail check on, and the third is -v; the test with mail off
    // passes 0 for the second.
    set_account(peer.address(), 1, verbose_flag ? 1 : 0);
    // The user name goes into this global and into account_record below, so both agree in rows
    // that use another name.
    std::strcpy(user, e.user.c_str());
    std::strcpy(pass, e.pass.c_str());
    // Protocol::imap selects the conversation under test, and the row's security decides whether
    // it starts in the clear, with STARTTLS or with TLS at once.
    account_record = {true, e.user, "127.0.0.1", e.security, "", Protocol::imap, e.mailbox};
    set_marker_status();

    // An ASSERT, not an EXPECT: if the run has not ended, the status and message read below would
    // mean nothing, so the test stops here.
    ASSERT_TRUE(run_probe()) << "the run did not end";

    // Expected alike with -v on and off: the switch may add a message but must not change the
    // outcome.
    expect_status(e.status);
    const std::string message = msg_copy();
    // Holds for failures too: without -v a refused login or a broken connection shows in the
    // status alone.
    if (!verbose_flag) {
        EXPECT_EQ(message, "");
    } else if (e.verbose_message.ends_with("\n") && e.tls) {
        // The TLS module's own wording of what it met follows the heading.
        EXPECT_EQ(message.rfind(e.verbose_message, 0), 0u) << message;
    } else {
        EXPECT_EQ(message, e.verbose_message);
    }
    expect_repaint_without_close();

    // The received bytes are complete only once the connection has ended; reading them sooner
    // could miss a final LOGOUT. The limit turns a client that never closes into a failure instead
    // of a hang.
    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    const std::string wire = peer.received(0);
    if (!e.tls) {
        expect_clear_wire(wire, e.wire);
    } else {
        // Behind the clear commands come TLS records, whose random parts differ from run to run,
        // so only the beginning can be compared. Where the row's wire is empty this holds for
        // anything, and the searches below do the work.
        EXPECT_EQ(wire.rfind(e.wire, 0), 0u) << "the commands before the handshake differ";
        // Searches for the standard password, not the row's own. A row with tls set must therefore
        // keep the default user and password, or this check and the next would look for text that
        // could never appear.
        EXPECT_EQ(wire.find(kPass), std::string::npos) << "the password went out in the clear";
        // The PLAIN message is base64, so the search for the bare password would not notice it.
        EXPECT_EQ(wire.find(kPlainMessage), std::string::npos) << "the login went out in the clear";
        EXPECT_EQ(wire.find("LOGIN"), std::string::npos) << "a login went out in the clear";
        // Needed beside the search for LOGIN, since neither command name contains the other.
        EXPECT_EQ(wire.find("AUTHENTICATE"), std::string::npos) << "a login went out in the clear";
    }
}

// Combine() forms every pair of row and flag, so a row added to exchanges() gives two tests.
INSTANTIATE_TEST_SUITE_P(Probe, ImapExchange,
                         ::testing::Combine(::testing::ValuesIn(exchanges()), ::testing::Bool()),
                         ImapExchange::name);

// -m: only whether the server accepts the connection; no IMAP command goes out.
TEST_F(ProbeTest, ImapWithMailOffOnlyConnects)
{
    // Only a greeting, with no step that reads a command, since none may come.
    pop3::Peer peer(lines({kDovecot}));
    set_account(peer.address(), 0, 1);
    // The account is a complete IMAP account, so the silence checked below comes from the mail
    // switch and not from a missing setting.
    account_record = {true, "alice", "127.0.0.1", Security::none, "", Protocol::imap, "INBOX"};
    ASSERT_TRUE(run_probe());
    EXPECT_STREQ(status_copy().string1, "Net");
    // The counterpart of kDown: the same first word, but "up", because the connection alone
    // decides the result here.
    EXPECT_STREQ(status_copy().string2, "up");
    ASSERT_TRUE(peer.wait_for_end(0, 5s));
    // Empty means that not even a LOGOUT was sent, although the server had greeted.
    EXPECT_EQ(peer.received(0), "");
}

} // namespace
} // namespace probe_test
