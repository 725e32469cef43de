// One row per kind, in a switch rather than an array of rows: nearly every text is made from the
// outcome and the account, so an array would hold two or three small functions per row, while a
// case reads as the row itself; and with warnings as errors the compiler refuses a kind without
// one. The window's -v texts keep the server's line as it came (the window paints it), the
// verdicts make it printable (it goes to a terminal).
#include "probe/outcome_table.h"

#include "core/limits.h"
#include "core/text.h"
#include "probe/imap_reply.h"
#include "probe/readline.h"
#include "probe/response_code.h"

namespace {

using Kind = CheckOutcome::Kind;
using Shown = OutcomeRow::Shown;

// The words as a verdict names them: both lines, quoted, with a slash between.
std::string named(const StatusWords& words)
{
    return std::string("\"") + words.line1 + "\" / \"" + words.line2 + "\"";
}

bool imap(const AccountRecord& account)
{
    return account.present && account.protocol == Protocol::imap;
}

bool classic(const AccountRecord& account)
{
    return !account.present;
}

// Without a connection file, yotra sends "user" and "pass" again until the server says "+OK":
// what the server said the last time it refused one, whatever ended the check afterwards.
std::string classic_refusal(const CheckOutcome& o, const AccountRecord& account)
{
    if (!classic(account) || o.refused.empty()) {
        return {};
    }
    return "the server refused the user name or password: " + printable(o.refused) +
           "\nyotra sends them again and again in each check until the server takes them (it shows " +
           named(kTimeOut) + " or " + named(kNetDown) +
           " meanwhile, and a server may lock the account): store the account with --plain, --starttls or "
           "--tls to log in once per check\n";
}

OutcomeRow row(const StatusWords& words, std::string detail, std::string verdict, int status = 1)
{
    return {Shown::words, words, std::move(detail), std::move(verdict), status};
}

// The window's texts.

// The server's line under a heading: the meaning of its response code where it has one the
// program knows, else `heading`. IMAP's response codes are not POP3's: its lines are quoted
// under a heading of their own.
std::string quoted(const char* heading, const std::string& line)
{
    const std::string coded = code_heading(read_response_code(line).code);
    return (coded.empty() ? heading : coded) + line;
}

// A refused USER: with [AUTH] before any TLS, the server wants the login protected.
std::string user_refused_detail(const std::string& line, const AccountRecord& account)
{
    if (account.security == Security::none && read_response_code(line).code == ResponseCode::auth) {
        return "No USER in the clear:\n" + line;
    }
    return quoted("Login refused:\n", line);
}

// A read that failed: with IMAP, the server's BYE, or a reply the program cannot read.
std::string read_failed_detail(const CheckOutcome& o)
{
    if (o.line.empty()) {
        return "Fehler beim Socket-Lesen";
    }
    if (!o.reason.empty()) {
        return "Unreadable reply (" + o.reason + "):\n" + o.line;
    }
    return "Closed by the server:\n" + o.line;
}

// The verdicts' texts.

std::string messages(int count)
{
    if (count == 0) {
        return "no messages";
    }
    if (count == 1) {
        return "1 message";
    }
    return std::to_string(count) + " messages";
}

// A count as people read it: thousands separated by commas ("3,412").
std::string grouped(int count)
{
    // Appended rather than inserted: GCC 12 takes an insert into a short string for an overlapping
    // copy (-Wrestrict) once this is inlined.
    const std::string digits = std::to_string(count);
    std::string shown;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            shown += ',';
        }
        shown += digits[at];
    }
    return shown;
}

std::string unread(const CheckOutcome& o, const std::string& mailbox)
{
    const std::string count = o.count == 0 ? "no" : grouped(o.count);
    if (o.total < 0) {
        return count + " unread in " + mailbox + "\n";
    }
    return count + " unread of " + grouped(o.total) + " in " + mailbox + "\n";
}

// POP3's count, and when it came from STAT, that the old conversation cannot read it.
OutcomeRow counted(const CheckOutcome& o, const AccountRecord& account)
{
    OutcomeRow r{Shown::count, {}, {}, {}, 0};
    if (imap(account)) {
        r.verdict = unread(o, account.mailbox);
        return r;
    }
    if (account.present && local_protocol(account.protocol)) {
        const bool folder = account.protocol == Protocol::maildir && account.mailbox != kDefaultMailbox;
        r.verdict =
            unread(o, folder ? printable(account.path + "/" + account.mailbox) : printable(account.path));
        return r;
    }
    r.verdict = messages(o.count) + "\n";
    if (o.from_stat) {
        r.verdict += "logged in; this server reports no count in its reply, the count comes from STAT\n";
    }
    r.verdict += classic_refusal(o, account);
    return r;
}

// What happened and the server's line; with a response code the program knows, its meaning
// comes first and the line on a line of its own.
std::string said(const std::string& what, const std::string& line)
{
    const std::string meaning = code_meaning(read_response_code(line).code);
    if (meaning.empty()) {
        return what + ": " + printable(line) + "\n";
    }
    return what + ": " + meaning + "\nthe server said: " + printable(line) + "\n";
}

std::string user_refused_verdict(const std::string& line, const AccountRecord& account)
{
    const ResponseCode code = read_response_code(line).code;
    if (code == ResponseCode::auth && account.security == Security::none) {
        return "the server takes no USER in the clear: " + printable(line) +
               "\nit wants the login protected: store the account with --starttls or --tls (see "
               "yotra-account --help)\n";
    }
    const std::string what = *code_meaning(code) != '\0' ? "login refused" : "user name rejected";
    return said(what, line);
}

std::string pass_refused_verdict(const std::string& line)
{
    const ResponseCode code = read_response_code(line).code;
    const std::string what = code == ResponseCode::auth    ? "user name or password rejected"
                             : *code_meaning(code) != '\0' ? "login refused"
                                                           : "password rejected";
    return said(what, line);
}

// The TLS handshake met plain text: on a port for implicit TLS, the wrong port; after STLS, a
// server (or someone on the path) that said yes and went on without TLS.
std::string not_tls_verdict(const std::string& reason, const AccountRecord& account)
{
    const std::string shown = printable(reason);
    const std::string tls_port = imap(account) ? "993" : "995";
    if (account.security == Security::starttls) {
        return std::string("the server accepted ") + (imap(account) ? "STARTTLS" : "STLS") +
               " but went on in plain text (" + shown +
               "): the login was not sent; ask the provider, or try --tls on port " + tls_port + "\n";
    }
    const bool pop3 = shown.rfind("+OK", 0) == 0 || shown.rfind("-ERR", 0) == 0;
    const bool imap_greeting =
        shown.rfind("* OK", 0) == 0 || shown.rfind("* PREAUTH", 0) == 0 || shown.rfind("* BYE", 0) == 0;
    const std::string what = pop3            ? "this port speaks plain POP3 (it greeted: "
                             : imap_greeting ? "this port speaks plain IMAP (it greeted: "
                                             : "this port speaks plain text, not TLS (";
    return what + shown + "): use --starttls, or --tls on port " + tls_port + "\n";
}

std::string read_failed_verdict(const CheckOutcome& o, const AccountRecord& account)
{
    if (!imap(account) || o.line.empty()) {
        return "connected, but the server closed the connection before it answered\n";
    }
    if (!o.reason.empty()) {
        return "connected, but a reply of the server cannot be read (" + o.reason +
               "): " + printable(o.line) + "\n";
    }
    return "the server ended the session: " + printable(o.line) + "\n";
}

std::string bad_greeting_verdict(const std::string& line, const AccountRecord& account)
{
    if (imap(account)) {
        return "connected, but the server's greeting is no \"* OK\": " + printable(line) + "\n";
    }
    std::string text = said("connected, but the server's greeting is no \"+OK\"", line);
    if (!account.present) {
        text += "yotra shows this line in a box and ends\n";
    }
    return text;
}

std::string stls_refused_verdict(const std::string& line, const AccountRecord& account)
{
    if (!imap(account)) {
        return said("the server refuses STLS", line) +
               "try POP3 over TLS on port 995 (--tls), or ask the provider\n";
    }
    if (parse_imap_response(line).word == "PREAUTH") {
        return "the server logged this connection in before STARTTLS, so it cannot turn to TLS: " +
               printable(line) + "\ntry IMAP over TLS on port 993 (--tls)\n";
    }
    return "the server refuses STARTTLS: " + printable(line) +
           "\ntry IMAP over TLS on port 993 (--tls), or ask the provider\n";
}

// A certificate from an authority of the user's own (a home server, a company's) is trusted by
// naming that authority, never by turning verification off.
std::string unknown_authority_fix(const std::string& reason)
{
    if (reason.find("authority this system does not trust") == std::string::npos) {
        return {};
    }
    return "if the server's certificate comes from an authority of your own, store the account again with "
           "--cafile FILE (that authority's certificate, PEM), or set cafile = FILE in "
           "yotra-connection.conf\n";
}

// A refused OAuth2 token is seldom a wrong password.
std::string token_refused(const AccountRecord& account)
{
    if (account.auth == Auth::plain) {
        return {};
    }
    return "the token was refused: it may have expired, or lack the mail scope; run the password command by "
           "hand to see what it prints\n";
}

// What never came, by where the run waited when the time was up.
std::string never_came(CheckStage stage, const AccountRecord& account)
{
    const std::string within = " within " + std::to_string(kCheckSeconds) + " seconds";
    switch (stage) {
    case CheckStage::looking_up:
        return "no address for " + account.host + within;
    case CheckStage::connecting:
        return "no connection to " + account.host + within +
               ": the address or port may be wrong, or a firewall drops the attempt";
    case CheckStage::handshake:
        return "no answer to the TLS handshake" + within;
    case CheckStage::greeting:
        if (account.security == Security::tls) {
            return "no greeting" + within + " after TLS was set up";
        }
        return "no greeting" + within + ": this port may speak TLS at once (" +
               (imap(account) ? "993" : "995") + " does): use --tls";
    case CheckStage::stls:
        return std::string("no answer to ") + (imap(account) ? "STARTTLS" : "STLS") + within;
    case CheckStage::user:
        return "no answer to USER" + within;
    case CheckStage::pass:
        return "no answer to PASS" + within;
    case CheckStage::stat:
        return "no answer to STAT" + within;
    case CheckStage::quit:
        return "no answer to QUIT" + within;
    case CheckStage::capability:
        return "no answer to CAPABILITY" + within;
    case CheckStage::login:
        return std::string(imap(account) ? "no answer to the login (AUTHENTICATE or LOGIN)"
                                         : "no answer to AUTH") +
               within;
    case CheckStage::status:
        return "no answer to STATUS" + within;
    case CheckStage::logout:
        return "no answer to LOGOUT" + within;
    case CheckStage::secret:
        return "no answer from the password command" + within;
    case CheckStage::reading:
        return account.path + " was not read to its end" + within;
    }
    return "no answer" + within;
}

} // namespace

OutcomeRow outcome_row(const CheckOutcome& o, const AccountRecord& account)
{
    const std::string& host = account.host;
    const std::string& line = o.line;
    switch (o.kind) {
    case Kind::counted:
        return counted(o, account);
    case Kind::reachable:
        return row(kNetUp, "", "the server accepts the connection\n", 0);
    case Kind::no_socket:
        return row(kNetDown, "Socket kann nicht angelegt werden",
                   "no socket could be made on this machine\n");
    case Kind::name_unknown:
        return row(kNetDown, host + " not found: " + o.reason,
                   "the name " + host + " was not found: " + o.reason + "\n");
    case Kind::connect_failed:
        return row(kNetDown, "Connect verweigert",
                   "cannot connect to " + host +
                       ": nobody accepts the connection at that address and port\n");
    case Kind::tls_failed:
        return row(kNetDown, "TLS with " + host + " failed: " + o.reason,
                   "connected, but TLS with " + host + " failed: " + o.reason + "\n");
    case Kind::not_tls:
        return row(kNetDown, "Plain text, not TLS:\n" + o.reason, not_tls_verdict(o.reason, account));
    case Kind::certificate:
        return row(kNetDown, "Certificate of " + host + " refused: " + o.reason,
                   "connected, but the certificate of " + host + " is refused: " + o.reason + "\n" +
                       unknown_authority_fix(o.reason));
    case Kind::read_failed:
        return row(kNetDown, read_failed_detail(o),
                   read_failed_verdict(o, account) + classic_refusal(o, account));
    case Kind::line_too_long: {
        const std::string limit = std::to_string(kServerLineLimit);
        const std::string what = "the server sent a line longer than " + limit + " bytes";
        return row(kNetDown, "A line of the server longer than " + limit + " bytes",
                   "connected, but " + what +
                       ", and yotra reads no further: no reply of a mail server is that long; is this the "
                       "mail server's port?\n");
    }
    case Kind::bad_greeting:
        if (classic(account)) {
            return {Shown::box_and_end, kNetDown, "Kein +OK vom Server, sondern:\n" + line,
                    bad_greeting_verdict(line, account)};
        }
        return row(kNetDown, imap(account) ? "No OK greeting:\n" + line : quoted("No +OK greeting:\n", line),
                   bad_greeting_verdict(line, account));
    case Kind::stls_refused:
        return row(kNetDown, imap(account) ? "STARTTLS refused:\n" + line : quoted("STLS refused:\n", line),
                   stls_refused_verdict(line, account));
    case Kind::before_tls: {
        const char* command = imap(account) ? "STARTTLS" : "STLS";
        return row(kNetDown, std::string("Data before TLS after ") + command + ":\n" + line,
                   std::string("the server accepted ") + command + " but sent more before TLS began (" +
                       printable(line) +
                       "): that is how an attack that injects commands looks, so the login was not "
                       "sent; try --tls on port " +
                       (imap(account) ? "993" : "995") + ", or ask the provider\n");
    }
    case Kind::user_refused:
        return row(kServerRefused, user_refused_detail(line, account), user_refused_verdict(line, account));
    case Kind::pass_refused:
        return row(kServerRefused, quoted("Login refused:\n", line), pass_refused_verdict(line));
    case Kind::no_count:
        if (classic(account)) {
            return row(kServerRefused, "Schrott vom Server (statt # mails):\n" + line,
                       said("logged in, but the reply to the password holds no count (\"has N\")", line) +
                           "yotra shows " + named(kServerRefused) +
                           " for this server until the account is stored with --plain, --starttls or --tls "
                           "(the count then comes from STAT; see yotra-account --help)\n" +
                           classic_refusal(o, account));
        }
        return row(kServerRefused,
                   imap(account) ? "No unread count:\n" + line
                                 : quoted("Schrott vom Server (statt # mails):\n", line),
                   imap(account)
                       ? "logged in, but the reply to STATUS holds no unread count: " + printable(line) + "\n"
                       : said("logged in, but the reply to STAT holds no count", line));
    case Kind::login_refused:
        // With OAuth2, the reason the server's error challenge gave.
        if (!o.reason.empty()) {
            return row(kServerRefused, "Login refused (" + o.reason + "):\n" + line,
                       "login rejected (" + o.reason + "): " + printable(line) + "\n" +
                           token_refused(account));
        }
        if (account.auth != Auth::plain) {
            return row(kServerRefused, "Login refused:\n" + line,
                       "login rejected: " + printable(line) + "\n" + token_refused(account));
        }
        return row(kServerRefused, "Login refused:\n" + line, "login rejected: " + printable(line) + "\n");
    case Kind::login_disabled:
        if (account.security == Security::none) {
            return row(kServerRefused, "No login in the clear:\n" + line,
                       "the server takes no login in the clear: use --starttls or --tls\n");
        }
        return row(kServerRefused, "No login this check can use:\n" + line,
                   "the server offers no login this check can use (neither AUTH=PLAIN nor LOGIN): " +
                       printable(line) + "\n");
    case Kind::no_mailbox:
        return row(kServerRefused, "No mailbox " + account.mailbox + ":\n" + line,
                   "this server has no mailbox " + printable(account.mailbox) + ": " + printable(line) +
                       "\n");
    case Kind::no_mechanism:
        return row(kServerRefused, "No AUTH=" + o.reason + " offered:\n" + line,
                   "the server does not offer " + o.reason + " (no AUTH=" + o.reason +
                       " among its capabilities), so the token was not sent: " + printable(line) + "\n");
    // Nothing reached the server: the words of a refused login, since the login is what could
    // not be made and its fix lies with the account, not with the network.
    case Kind::secret_failed:
        return row(kServerRefused, "Password command failed:\n" + o.reason,
                   "the password command failed: " + printable(o.reason) +
                       "\nno login was sent to the server\n");
    // The start's refusal, at a check: the file that says where the password goes cannot be
    // trusted or is gone, so nothing goes anywhere.
    case Kind::account_refused:
        return row(kServerRefused, o.reason, printable(o.reason) + "\nnothing was sent to the server\n");
    // A mailbox on this machine: nothing was refused by a server, but the fix lies with the
    // account (its path, its owner or mode), as with a refused login.
    case Kind::unreadable:
        return row(kServerRefused, "Mailbox not read:\n" + o.reason,
                   "the mailbox cannot be read: " + printable(o.reason) + "\n");
    case Kind::ended:
        return {Shown::watchdog, kTimeOut, "",
                never_came(o.stage, account) + "\nyotra shows " + named(kTimeOut) + " for this\n" +
                    classic_refusal(o, account)};
    case Kind::logged_in:
        break;
    }
    return {};
}
