#include "probe/classic_conversation.h"

#include <cstring>

#include "probe/mail_count.h"
#include "probe/readline.h"
#include "probe/socket.h"

namespace {

using Kind = CheckOutcome::Kind;

// The longest user name or password the settings file holds.
constexpr std::size_t kText = 79;

bool begins_with_ok(const char* line)
{
    return std::strncmp(line, "+OK", 3) == 0;
}

// "user " or "pass ", the text, CR LF, in one write so that the line leaves in one piece.
void send_line(int sock, const char* keyword, const char* text)
{
    constexpr std::size_t kKeyword = 5;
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

// The connection gave out before the reply that `stage` waited for.
CheckOutcome lost(CheckStage stage, std::string refused)
{
    CheckOutcome o = outcome_of(Kind::read_failed);
    o.stage = stage;
    o.refused = std::move(refused);
    return o;
}

// Sends the line again until the server says "+OK"; nothing when it did, else the outcome.
bool sent_until_ok(int sock, const CheckTarget& target, CheckStage stage, char* buf, bool* cut,
                   std::string* refused)
{
    const char* keyword = stage == CheckStage::user ? "user " : "pass ";
    const char* text = stage == CheckStage::user ? target.user : target.pass;
    for (;;) {
        send_line(sock, keyword, text);
        waiting_for(target, stage);
        if (!readline(sock, buf, cut)) {
            return false;
        }
        if (begins_with_ok(buf)) {
            return true;
        }
        // Kept for whoever explains the run; a long line is cut to the line buffer as read.
        *refused = buf;
    }
}

} // namespace

CheckOutcome classic_conversation(int sock, const CheckTarget& target)
{
    char buf[kLineBuffer];
    waiting_for(target, CheckStage::greeting);
    if (!readline(sock, buf)) {
        return lost(CheckStage::greeting, {});
    }
    if (!begins_with_ok(buf)) {
        return outcome_of(Kind::bad_greeting, buf);
    }
    std::string refused;
    bool cut = false;
    if (!sent_until_ok(sock, target, CheckStage::user, buf, nullptr, &refused)) {
        return lost(CheckStage::user, std::move(refused));
    }
    if (!sent_until_ok(sock, target, CheckStage::pass, buf, &cut, &refused)) {
        return lost(CheckStage::pass, std::move(refused));
    }
    // A count whose digits run into the cut of a long reply may have lost its last digits ("has
    // 42" read as "has 4"), so it is shown as no count at all rather than as a wrong one.
    CheckOutcome o = outcome_of(Kind::counted);
    const char* digits_end = nullptr;
    if (!mail_count(buf, &o.count, &digits_end) || (cut && *digits_end == '\0')) {
        o = outcome_of(Kind::no_count, buf);
    }
    o.refused = std::move(refused);
    return o;
}
