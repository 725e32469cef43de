// The outcome of the modern conversation as the notifier shows it: the same status words and
// pictures as the old conversation, with the reason in the message when verbose is set.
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
        net_down("Fehler beim Socket-Lesen");
        break;
    case Kind::bad_greeting:
        net_down(quoted("No +OK greeting:\n", o.line));
        break;
    case Kind::stls_refused:
        net_down(quoted("STLS refused:\n", o.line));
        break;
    case Kind::user_refused:
        refused(user_refused(o.line));
        break;
    case Kind::pass_refused:
        refused(quoted("Login refused:\n", o.line));
        break;
    case Kind::no_count:
        refused(quoted("Schrott vom Server (statt # mails):\n", o.line));
        break;
    case Kind::ended:
        break;
    }
}

void check_modern(int sock, HWND)
{
    ModernTarget target;
    target.security = connection_setting.security;
    target.host = connection_setting.host;
    target.cafile = connection_setting.cafile;
    target.address = server;
    target.user = user;
    target.pass = pass;
    target.login = mail != 0;
    publish_modern_outcome(modern_conversation(sock, target));
}
