#include "account_check.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "pm/dos.h"
#include "probe/socket.h"
#include "probe/imap_reply.h"
#include "probe/response_code.h"

namespace {

using Kind = ModernOutcome::Kind;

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
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string unread(const ModernOutcome& o, const std::string& mailbox)
{
    const std::string count = o.count == 0 ? "no" : grouped(o.count);
    if (o.total < 0) {
        return count + " unread in " + mailbox + "\n";
    }
    return count + " unread of " + grouped(o.total) + " in " + mailbox + "\n";
}

// What the check thread and the waiting main thread share.
struct Run {
    ModernTarget target;
    std::atomic<ModernStage> stage{ModernStage::looking_up};
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    ModernOutcome outcome;
};

void check_thread(void* arg)
{
    auto* run = static_cast<Run*>(arg);
    const int sock = open_socket();
    ModernOutcome outcome = modern_conversation(sock, run->target);
    close_socket(sock);
    std::lock_guard lock(run->mu);
    run->outcome = std::move(outcome);
    run->done = true;
    run->ended.notify_all();
}

// A server's line as it may go to a terminal: control characters (an escape sequence, say)
// shown as "?".
std::string printable(const std::string& line)
{
    std::string shown = line;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) {
            c = '?';
        }
    }
    return shown;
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

// Without a connection file, yotra sends "user" and "pass" again until the server says "+OK".
std::string repeated(const char* what, const CheckedAccount& account)
{
    if (account.connection_file) {
        return {};
    }
    return std::string("yotra sends the ") + what +
           " again and again in each check until the server takes it (it shows \"time\" / \"out\" or "
           "\"Net\" / \"down\" meanwhile, and a server may lock the account): store the account with "
           "--plain, --starttls or --tls to log in once per check\n";
}

std::string user_refused(const std::string& line, const CheckedAccount& account)
{
    const ResponseCode code = read_response_code(line).code;
    if (code == ResponseCode::auth && account.security == Security::none) {
        return "the server takes no USER in the clear: " + printable(line) +
               "\nit wants the login protected: store the account with --starttls or --tls (see "
               "yotra-account --help)\n";
    }
    const std::string what = *code_meaning(code) != '\0' ? "login refused" : "user name rejected";
    return said(what, line) + repeated("user name", account);
}

std::string pass_refused(const std::string& line, const CheckedAccount& account)
{
    const ResponseCode code = read_response_code(line).code;
    const std::string what = code == ResponseCode::auth    ? "user name or password rejected"
                             : *code_meaning(code) != '\0' ? "login refused"
                                                           : "password rejected";
    return said(what, line) + repeated("password", account);
}

// The TLS handshake met plain text: on a port for implicit TLS, the wrong port; after STLS, a
// server (or someone on the path) that said yes and went on without TLS.
std::string not_tls(const std::string& reason, const CheckedAccount& account)
{
    const std::string shown = printable(reason);
    const bool imap = account.protocol == Protocol::imap;
    const std::string tls_port = imap ? "993" : "995";
    if (account.security == Security::starttls) {
        return std::string("the server accepted ") + (imap ? "STARTTLS" : "STLS") +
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

// What never came, by where the run waited when the time was up.
std::string ended(ModernStage stage, const CheckedAccount& account)
{
    const std::string within = " within " + std::to_string(kCheckSeconds) + " seconds";
    switch (stage) {
    case ModernStage::looking_up:
        return "no address for " + account.host + within;
    case ModernStage::connecting:
        return "no connection to " + account.host + within +
               ": the address or port may be wrong, or a firewall drops the attempt";
    case ModernStage::handshake:
        return "no answer to the TLS handshake" + within;
    case ModernStage::greeting:
        if (account.security == Security::tls) {
            return "no greeting" + within + " after TLS was set up";
        }
        return "no greeting" + within + ": this port may speak TLS at once (" +
               (account.protocol == Protocol::imap ? "993" : "995") + " does): use --tls";
    case ModernStage::stls:
        return std::string("no answer to ") + (account.protocol == Protocol::imap ? "STARTTLS" : "STLS") +
               within;
    case ModernStage::user:
        return "no answer to USER" + within;
    case ModernStage::pass:
        return "no answer to PASS" + within;
    case ModernStage::stat:
        return "no answer to STAT" + within;
    case ModernStage::quit:
        return "no answer to QUIT" + within;
    case ModernStage::capability:
        return "no answer to CAPABILITY" + within;
    case ModernStage::login:
        return "no answer to the login (AUTHENTICATE or LOGIN)" + within;
    case ModernStage::status:
        return "no answer to STATUS" + within;
    case ModernStage::logout:
        return "no answer to LOGOUT" + within;
    }
    return "no answer" + within;
}

// IMAP's words for the outcomes whose POP3 words name POP3's commands and response codes.
std::optional<std::string> imap_verdict(const ModernOutcome& o, const CheckedAccount& account)
{
    const std::string line = printable(o.line);
    switch (o.kind) {
    case Kind::read_failed:
        if (o.line.empty()) {
            return std::nullopt;
        }
        if (!o.reason.empty()) {
            return "connected, but a reply of the server cannot be read (" + o.reason + "): " + line + "\n";
        }
        return "the server ended the session: " + line + "\n";
    case Kind::bad_greeting:
        return "connected, but the server's greeting is no \"* OK\": " + line + "\n";
    case Kind::stls_refused:
        if (parse_imap_response(o.line).word == "PREAUTH") {
            return "the server logged this connection in before STARTTLS, so it cannot turn to TLS: " + line +
                   "\ntry IMAP over TLS on port 993 (--tls)\n";
        }
        return "the server refuses STARTTLS: " + line +
               "\ntry IMAP over TLS on port 993 (--tls), or ask the provider\n";
    case Kind::no_count:
        return "logged in, but the reply to STATUS holds no unread count: " + line + "\n";
    case Kind::login_refused:
        return "login rejected: " + line + "\n";
    case Kind::login_disabled:
        if (account.security == Security::none) {
            return std::string("the server takes no login in the clear: use --starttls or --tls\n");
        }
        return "the server offers no login this check can use (neither AUTH=PLAIN nor LOGIN): " + line + "\n";
    case Kind::no_mailbox:
        return "this server has no mailbox " + printable(account.mailbox) + ": " + line + "\n";
    default:
        return std::nullopt;
    }
}

int fail(const std::string& message, int status)
{
    std::fprintf(stderr, "yotra-account: %s\n", message.c_str());
    return status;
}

} // namespace

CheckVerdict check_verdict(const ModernOutcome& o, const CheckedAccount& account)
{
    CheckVerdict v;
    const std::string& host = account.host;
    if (account.protocol == Protocol::imap) {
        if (o.kind == Kind::counted) {
            v.status = 0;
            v.text = unread(o, account.mailbox);
            return v;
        }
        if (const std::optional<std::string> text = imap_verdict(o, account)) {
            v.text = *text;
            return v;
        }
    }
    switch (o.kind) {
    case Kind::counted:
        v.status = 0;
        v.text = messages(o.count) + "\n";
        if (o.from_stat) {
            v.text += "logged in; this server reports no count in its reply, the count comes from STAT\n";
            if (!account.connection_file) {
                v.text +=
                    "yotra shows \"server\" / \"refused\" for this server until the account is stored with "
                    "--plain, --starttls or --tls (see yotra-account --help)\n";
                v.status = 1;
            }
        }
        return v;
    case Kind::reachable:
        v.status = 0;
        v.text = "the server accepts the connection\n";
        return v;
    case Kind::no_socket:
        v.text = "no socket could be made on this machine\n";
        return v;
    case Kind::name_unknown:
        v.text = "the name " + host + " was not found: " + o.reason + "\n";
        return v;
    case Kind::connect_failed:
        v.text = "cannot connect to " + host + ": nobody accepts the connection at that address and port\n";
        return v;
    case Kind::tls_failed:
        v.text = "connected, but TLS with " + host + " failed: " + o.reason + "\n";
        return v;
    case Kind::not_tls:
        v.text = not_tls(o.reason, account);
        return v;
    case Kind::certificate:
        v.text = "connected, but the certificate of " + host + " is refused: " + o.reason + "\n";
        return v;
    case Kind::read_failed:
        v.text = "connected, but the server closed the connection before it answered\n";
        return v;
    case Kind::bad_greeting:
        v.text = said("connected, but the server's greeting is no \"+OK\"", o.line);
        if (!account.connection_file) {
            v.text += "yotra shows this line in a box and ends\n";
        }
        return v;
    case Kind::stls_refused:
        v.text = said("the server refuses STLS", o.line) +
                 "try POP3 over TLS on port 995 (--tls), or ask the provider\n";
        return v;
    case Kind::user_refused:
        v.text = user_refused(o.line, account);
        return v;
    case Kind::pass_refused:
        v.text = pass_refused(o.line, account);
        return v;
    case Kind::no_count:
        v.text = said("logged in, but the reply to STAT holds no count", o.line);
        return v;
    case Kind::login_refused:
    case Kind::login_disabled:
    case Kind::no_mailbox:
        // IMAP's alone, and said above.
        break;
    case Kind::ended:
        v.text = ended(o.stage, account) + "\nyotra shows \"time\" / \"out\" for this\n";
        return v;
    }
    return v;
}

int run_account_check(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        return fail("--check takes no further arguments: it checks the account in the current folder", 2);
    }
    sockaddr_in server{};
    char user[kTextSize] = {};
    char pass[kTextSize] = {};
    if (!read_settings_file(kSettingsFile, server, user, pass)) {
        return fail(std::string("no ") + kSettingsFile +
                        " in the current folder: store an account first (yotra-account HOST PORT USER)",
                    2);
    }
    const ConnectionRead read = read_connection_file(kConnectionFile);
    if (read.result == ConnectionRead::Result::malformed) {
        explicit_bzero(pass, sizeof pass);
        return fail(read.error, 2);
    }
    const bool with_file = read.result == ConnectionRead::Result::read;
    if (with_file && read.setting.user != user) {
        explicit_bzero(pass, sizeof pass);
        return fail(std::string(kConnectionFile) + " was written for the user \"" + read.setting.user +
                        "\", not for the account in " + kSettingsFile,
                    2);
    }

    Run run;
    run.target.stage = &run.stage;
    run.target.address = server;
    run.target.user = user;
    run.target.pass = pass;
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &server.sin_addr, dotted, sizeof dotted);
    const int port = ntohs(server.sin_port);
    std::string host = dotted;
    std::string mode = "the conversation of yotra33.ini alone (no " + std::string(kConnectionFile) + ")";
    if (with_file) {
        run.target.security = read.setting.security;
        run.target.host = read.setting.host;
        run.target.cafile = read.setting.cafile;
        run.target.protocol = read.setting.protocol;
        run.target.mailbox = read.setting.mailbox;
        host = read.setting.host;
        if (read.setting.protocol == Protocol::imap) {
            mode = read.setting.security == Security::tls        ? "IMAP over TLS"
                   : read.setting.security == Security::starttls ? "IMAP with STARTTLS"
                                                                 : "IMAP without TLS";
            mode += ", mailbox " + printable(read.setting.mailbox);
        } else {
            mode = read.setting.security == Security::tls        ? "POP3 over TLS"
                   : read.setting.security == Security::starttls ? "POP3 with STLS"
                                                                 : "POP3 without TLS";
        }
    }
    std::printf("checking %s at %s port %d: %s\n", user, host.c_str(), port, mode.c_str());
    if (!run.target.cafile.empty()) {
        std::printf("trusting, besides the system's authorities, those in %s (cafile in %s)\n",
                    run.target.cafile.c_str(), kConnectionFile);
    }
    std::fflush(stdout);

    const TID tid = _beginthread(check_thread, nullptr, 65536, &run);
    if (tid == static_cast<TID>(-1)) {
        explicit_bzero(pass, sizeof pass);
        return fail("cannot start the check", 1);
    }
    {
        std::unique_lock lock(run.mu);
        if (!run.ended.wait_for(lock, std::chrono::seconds(kCheckSeconds), [&] { return run.done; })) {
            // Every wait of the check watches its kill descriptor: it returns at once.
            DosKillThread(tid);
            run.ended.wait(lock, [&] { return run.done; });
            run.outcome.kind = Kind::ended;
            run.outcome.stage = run.stage.load();
        }
    }
    explicit_bzero(pass, sizeof pass);
    const CheckVerdict v = check_verdict(
        run.outcome, {host, with_file, run.target.security, run.target.protocol, run.target.mailbox});
    std::fputs(v.text.c_str(), stdout);
    return v.status;
}
