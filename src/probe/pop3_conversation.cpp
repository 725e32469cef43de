#include "probe/pop3_conversation.h"

#include <cstring>

#include "probe/bearer_login.h"
#include "probe/mail_count.h"
#include "probe/readline.h"
#include "probe/socket.h"
#include "probe/stat_reply.h"
#include "probe/tls_session.h"
#include "probe/wiped_text.h"

namespace {

using Kind = CheckOutcome::Kind;

bool begins_with_ok(const char* line)
{
    return std::strncmp(line, "+OK", 3) == 0;
}

// What a reply that did not come as a line means for the check: a lost connection, or a line
// read no further.
CheckOutcome unread(LineRead read)
{
    if (read == LineRead::too_long) {
        return outcome_of(Kind::line_too_long);
    }
    return outcome_of(Kind::read_failed);
}

// The command, a blank and the text (when there is one), CR LF, in one write.
void send_command(int sock, const char* command, const char* text)
{
    constexpr std::size_t kText = 79;
    char line[8 + kText + 2];
    std::size_t length = strnlen(command, 7);
    std::memcpy(line, command, length);
    if (text != nullptr) {
        const std::size_t size = strnlen(text, kText);
        line[length++] = ' ';
        std::memcpy(line + length, text, size);
        length += size;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    write_bytes(sock, line, length);
    // The password must not linger on the stack.
    explicit_bzero(line, sizeof line);
}

// The command, a blank and a secret of any length, CR LF, in one write from a buffer that is
// wiped once it went.
void send_secret(int sock, const char* command, const char* secret)
{
    const std::size_t length = std::strlen(secret);
    WipedText line(std::strlen(command) + 1 + length + 2);
    line.add(command);
    line.add(' ');
    line.add(secret, length);
    line.add("\r\n");
    write_bytes(sock, line.data(), line.size());
}

// The count once logged in: from "has N" in the reply to the login (buf, `cut` when it was cut),
// else from STAT.
CheckOutcome count_after_login(int sock, const CheckTarget& target, char* buf, bool cut)
{
    CheckOutcome o = outcome_of(Kind::counted);
    // A count whose digits run into the cut of a long line may have lost some: STAT tells.
    const char* digits_end = nullptr;
    if (mail_count(buf, &o.count, &digits_end) && !(cut && *digits_end == '\0')) {
        return o;
    }
    waiting_for(target, CheckStage::stat);
    send_command(sock, "STAT", nullptr);
    if (const LineRead read = read_bounded_line(sock, buf, &cut); read != LineRead::line) {
        return unread(read);
    }
    // A reply to STAT is short; one that was cut is no reply to trust a count from.
    if (cut || !stat_count(buf, &o.count)) {
        return outcome_of(Kind::no_count, buf);
    }
    o.from_stat = true;
    return o;
}

// A SASL continuation of POP3 (RFC 5034): "+ " and the challenge, or a bare "+".
bool continuation(const char* line)
{
    return line[0] == '+' && (line[1] == ' ' || line[1] == '\0');
}

// AUTH XOAUTH2 or OAUTHBEARER (RFC 5034). The client's message goes after the server's "+",
// not as an initial response: a token makes the line far longer than the 255 octets RFC 5034
// allows an AUTH command, while a response line has no such limit.
CheckOutcome authenticate_bearer(int sock, const CheckTarget& target, char* buf)
{
    const char* mechanism = bearer_mechanism(target.auth);
    waiting_for(target, CheckStage::login);
    send_command(sock, "AUTH", mechanism);
    if (const LineRead read = read_bounded_line(sock, buf); read != LineRead::line) {
        return unread(read);
    }
    if (!continuation(buf)) {
        return outcome_of(Kind::login_refused, buf);
    }
    {
        const auto encoded = bearer_message(target);
        WipedText line(encoded->size() + 2);
        line.add(encoded->data(), encoded->size());
        line.add("\r\n");
        write_bytes(sock, line.data(), line.size());
    }
    bool cut = false;
    if (const LineRead read = read_bounded_line(sock, buf, &cut); read != LineRead::line) {
        return unread(read);
    }
    std::string reason;
    if (continuation(buf)) {
        // The error challenge: answered, so that the server ends the exchange with its -ERR
        // (RFC 7628 3.2.3).
        reason = buf[1] == ' ' ? challenge_reason(buf + 2) : std::string();
        const std::string answer = std::string(challenge_answer(target.auth)) + "\r\n";
        write_bytes(sock, answer.data(), answer.size());
        if (const LineRead read = read_bounded_line(sock, buf, &cut); read != LineRead::line) {
            return unread(read);
        }
    }
    if (!begins_with_ok(buf)) {
        return outcome_of(Kind::login_refused, buf, reason);
    }
    return count_after_login(sock, target, buf, cut);
}

// The login and the count, once a "+OK" greeting came over a connection as secure as asked.
CheckOutcome log_in(int sock, const CheckTarget& target, char* buf)
{
    if (target.auth != Auth::plain) {
        return authenticate_bearer(sock, target, buf);
    }
    waiting_for(target, CheckStage::user);
    send_command(sock, "USER", target.user);
    if (const LineRead read = read_bounded_line(sock, buf); read != LineRead::line) {
        return unread(read);
    }
    if (!begins_with_ok(buf)) {
        return outcome_of(Kind::user_refused, buf);
    }
    waiting_for(target, CheckStage::pass);
    send_secret(sock, "PASS", target.pass);
    bool cut = false;
    if (const LineRead read = read_bounded_line(sock, buf, &cut); read != LineRead::line) {
        return unread(read);
    }
    // One attempt only: a server asked again at once only counts more failed logins.
    if (!begins_with_ok(buf)) {
        return outcome_of(Kind::pass_refused, buf);
    }
    return count_after_login(sock, target, buf, cut);
}

} // namespace

CheckOutcome pop3_conversation(int sock, const CheckTarget& target)
{
    char buf[kLineBuffer];
    start_read_ahead(sock);
    waiting_for(target, CheckStage::greeting);
    if (const LineRead read = read_bounded_line(sock, buf); read != LineRead::line) {
        return unread(read);
    }
    if (!begins_with_ok(buf)) {
        return outcome_of(Kind::bad_greeting, buf);
    }
    if (target.security == Security::starttls) {
        waiting_for(target, CheckStage::stls);
        send_command(sock, "STLS", nullptr);
        if (const LineRead read = read_bounded_line(sock, buf); read != LineRead::line) {
            return unread(read);
        }
        // Never on without TLS: the next line would carry the password in the clear.
        if (!begins_with_ok(buf)) {
            return outcome_of(Kind::stls_refused, buf);
        }
        // Whatever came before the handshake would be read as if TLS had protected it.
        if (std::string early = read_ahead_held(sock); !early.empty()) {
            return sent_before_tls(early);
        }
        waiting_for(target, CheckStage::handshake);
        if (const TlsStart start = start_tls(sock, target.host, target.cafile);
            start.result != TlsStart::Result::secured)
            return tls_outcome(start);
    }
    CheckOutcome o = log_in(sock, target, buf);
    if (ends_in_order(o.kind)) {
        // An orderly end, which the server logs as a logout rather than a lost connection.
        waiting_for(target, CheckStage::quit);
        send_command(sock, "QUIT", nullptr);
        read_bounded_line(sock, buf);
    }
    return o;
}
