// The outcome of the modern conversation as the notifier shows it: the same status words and
// pictures as the old conversation, with the reason in the message when verbose is set.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/count_status.h"
#include "probe/modern_conversation.h"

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

} // namespace

void check_modern(int sock, HWND hwnd)
{
    ModernTarget target;
    target.security = connection_setting.security;
    target.host = connection_setting.host;
    target.cafile = connection_setting.cafile;
    target.address = server;
    target.user = user;
    target.pass = pass;
    target.login = mail != 0;
    const ModernOutcome o = modern_conversation(sock, target);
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
    case Kind::certificate:
        net_down("Certificate not valid for " + host_name + ": " + o.reason);
        break;
    case Kind::read_failed:
        net_down("Fehler beim Socket-Lesen");
        break;
    case Kind::bad_greeting:
        publish_message_and_close(hwnd, fit("Kein +OK vom Server, sondern:\n" + o.line).c_str());
        break;
    case Kind::stls_refused:
        net_down("STLS refused:\n" + o.line);
        break;
    case Kind::user_refused:
    case Kind::pass_refused:
        refused("Login refused:\n" + o.line);
        break;
    case Kind::no_count:
        refused("Schrott vom Server (statt # mails):\n" + o.line);
        break;
    case Kind::ended:
        break;
    }
}
