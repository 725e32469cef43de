// The conversation of yotra33.ini alone: "user" and "pass" sent again until the server says
// "+OK", the count read from "has N" in the reply to the password, no QUIT. An account without a
// connection file speaks nothing else.
#include "probe/classic_conversation.h"

#include <cstring>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/count_status.h"
#include "probe/mail_count.h"
#include "probe/probe.h"
#include "probe/socket.h"

namespace {

constexpr std::size_t kMessage = sizeof msg_str;

void net_down(const char* message)
{
    publish_status("Net", "down", ID_BMP_FAULT, verbose ? message : nullptr);
}

bool begins_with_ok(const char* line)
{
    return std::strncmp(line, "+OK", 3) == 0;
}

// The fixed text followed by the server's line. A line that does not fit is cut at its end,
// so that the message keeps its first 119 characters: the fixed text and the start of the
// line, which is what tells the user what the server meant.
void quote(char (&message)[kMessage], const char* fixed, const char* line)
{
    const std::size_t head = strnlen(fixed, kMessage - 1);
    const std::size_t tail = strnlen(line, kMessage - 1 - head);
    std::memcpy(message, fixed, head);
    std::memcpy(message + head, line, tail);
    message[head + tail] = '\0';
}

// "user " or "pass ", the text, CR LF, in one write so that the line leaves in one piece.
void send_line(int sock, const char* keyword, const char* text)
{
    constexpr std::size_t kKeyword = 5;
    constexpr std::size_t kText = sizeof user - 1;
    char line[kKeyword + kText + 2];
    const std::size_t length = strnlen(text, kText);
    std::memcpy(line, keyword, kKeyword);
    std::memcpy(line + kKeyword, text, length);
    line[kKeyword + length] = '\r';
    line[kKeyword + length + 1] = '\n';
    write_bytes(sock, line, kKeyword + length + 2);
    // The password must not linger on the stack.
    explicit_bzero(line, sizeof line);
}

// `cut`: the reply was longer than the line buffer. A count whose digits run into the cut may
// have lost its last digits ("has 42" read as "has 4"), so it is shown as no count at all
// rather than as a wrong one.
void report_count(const char* reply, bool cut)
{
    int n_mail = 0;
    const char* digits_end = nullptr;
    if (!mail_count(reply, &n_mail, &digits_end) || (cut && *digits_end == '\0')) {
        char message[kMessage];
        quote(message, "Schrott vom Server (statt # mails):\n", reply);
        publish_status("server", "refused", ID_BMP_NEUTRAL, verbose ? message : nullptr);
    } else {
        publish_count(n_mail);
    }
}

} // namespace

void classic_conversation(int sock, HWND hwnd)
{
    if (sock < 0) {
        net_down("Socket kann nicht angelegt werden");
        return;
    }
    if (connect_to_server(sock, server) < 0) {
        net_down("Connect verweigert");
        return;
    }
    if (mail == 0) {
        publish_status("Net", "up", ID_BMP_NEUTRAL, nullptr);
        return;
    }
    char buf[kLineBuffer];
    if (!readline(sock, buf)) {
        net_down("Fehler beim Socket-Lesen");
        return;
    }
    if (!begins_with_ok(buf)) {
        char message[kMessage];
        quote(message, "Kein +OK vom Server, sondern:\n", buf);
        publish_message_and_close(hwnd, message);
        return;
    }
    do {
        send_line(sock, "user ", user);
        if (!readline(sock, buf)) {
            net_down("Fehler beim Socket-Lesen");
            return;
        }
    } while (!begins_with_ok(buf));
    bool cut = false;
    do {
        send_line(sock, "pass ", pass);
        if (!readline(sock, buf, &cut)) {
            net_down("Fehler beim Socket-Lesen");
            return;
        }
    } while (!begins_with_ok(buf));
    report_count(buf, cut);
}
