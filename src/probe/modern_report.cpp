// The outcome of the modern conversation (POP3 or IMAP) as the notifier shows it: the same status
// words and pictures as the old conversation, with the reason in the message when verbose is set.
// IMAP's response codes are not POP3's: its lines are quoted under a heading of their own.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/count_status.h"
#include "probe/modern_conversation.h"
#include "probe/response_code.h"

namespace {

using Kind = ModernOutcome::Kind;

// The text cut to what msg_str holds, as the old conversation's messages are.
std::string fit(const std::string& text)
{
    return text.substr(0, sizeof msg_str - 1);
}

void show(const char* line1, const char* line2, int picture, const std::string& message)
{
    const std::string text = fit(message);
    publish_status(line1, line2, picture, verbose ? text.c_str() : nullptr);
}

void net_down(const std::string& message)
{
    show("Net", "down", ID_BMP_FAULT, message);
}

void refused(const std::string& message)
{
    show("server", "refused", ID_BMP_NEUTRAL, message);
}

// The server's line under a heading: the meaning of its response code where it has one the
// program knows, else `heading`.
std::string quoted(const char* heading, const std::string& line)
{
    const std::string coded = code_heading(read_response_code(line).code);
    return (coded.empty() ? heading : coded) + line;
}

// A refused USER: with [AUTH] before any TLS, the server wants the login protected.
std::string user_refused(const std::string& line)
{
    if (connection_setting.security == Security::none &&
        read_response_code(line).code == ResponseCode::auth) {
        return "No USER in the clear:\n" + line;
    }
    return quoted("Login refused:\n", line);
}

bool imap()
{
    return connection_setting.protocol == Protocol::imap;
}

// A read that failed: with IMAP, the server's BYE, or a reply the program cannot read.
std::string read_failure(const ModernOutcome& o)
{
    if (o.line.empty()) {
        return "Fehler beim Socket-Lesen";
    }
    if (!o.reason.empty()) {
        return "Unreadable reply (" + o.reason + "):\n" + o.line;
    }
    return "Closed by the server:\n" + o.line;
}

} // namespace

void publish_modern_outcome(const ModernOutcome& o)
{
    const std::string& host_name = connection_setting.host;
    switch (o.kind) {
    case Kind::counted:
        publish_count(o.count);
        break;
    case Kind::reachable:
        publish_status("Net", "up", ID_BMP_NEUTRAL, nullptr);
        break;
    case Kind::no_socket:
        net_down("Socket kann nicht angelegt werden");
        break;
    case Kind::name_unknown:
        net_down(host_name + " not found: " + o.reason);
        break;
    case Kind::connect_failed:
        net_down("Connect verweigert");
        break;
    case Kind::tls_failed:
        net_down("TLS with " + host_name + " failed: " + o.reason);
        break;
    case Kind::not_tls:
        net_down("Plain text, not TLS:\n" + o.reason);
        break;
    case Kind::certificate:
        net_down("Certificate of " + host_name + " refused: " + o.reason);
        break;
    case Kind::read_failed:
        net_down(read_failure(o));
        break;
    case Kind::bad_greeting:
        net_down(imap() ? "No OK greeting:\n" + o.line : quoted("No +OK greeting:\n", o.line));
        break;
    case Kind::stls_refused:
        net_down(imap() ? "STARTTLS refused:\n" + o.line : quoted("STLS refused:\n", o.line));
        break;
    case Kind::user_refused:
        refused(user_refused(o.line));
        break;
    case Kind::pass_refused:
        refused(quoted("Login refused:\n", o.line));
        break;
    case Kind::no_count:
        refused(imap() ? "No unread count:\n" + o.line
                       : quoted("Schrott vom Server (statt # mails):\n", o.line));
        break;
    case Kind::login_refused:
        refused("Login refused:\n" + o.line);
        break;
    case Kind::login_disabled:
        refused((connection_setting.security == Security::none ? "No login in the clear:\n"
                                                               : "No login this check can use:\n") +
                o.line);
        break;
    case Kind::no_mailbox:
        refused("No mailbox " + connection_setting.mailbox + ":\n" + o.line);
        break;
    case Kind::ended:
        break;
    }
}

void check_modern(int sock, HWND)
{
    ModernTarget target;
    target.protocol = connection_setting.protocol;
    target.mailbox = connection_setting.mailbox;
    target.security = connection_setting.security;
    target.host = connection_setting.host;
    target.cafile = connection_setting.cafile;
    target.address = server;
    target.user = user;
    target.pass = pass;
    target.login = mail != 0;
    publish_modern_outcome(modern_conversation(sock, target));
}
