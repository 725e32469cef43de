#include "probe/imap_session.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "probe/bearer_login.h"
#include "probe/socket.h"
#include "probe/tls_session.h"
#include "probe/wiped_text.h"

namespace {

using Kind = CheckOutcome::Kind;

// A literal up to this size may go without waiting for the server's "+" where it offers
// LITERAL- (RFC 7888); LITERAL+ allows any size.
constexpr std::size_t kLiteralMinusLimit = 4096;

// How a string goes into a command (RFC 9051 4.3): quoted where it can be, else as a literal.
bool fits_quoted(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c == '\r' || c == '\n' || c >= 128) {
            return false;
        }
    }
    return true;
}

// Modified UTF-7 (RFC 3501 5.1.3) for a mailbox name in UTF-8, as an IMAP4rev1 server expects
// it; a name that is no valid UTF-8 goes as it is.
std::string modified_utf7(const std::string& name)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::string units; // UTF-16 big endian of the run of characters beyond ASCII
    const auto flush = [&] {
        if (units.empty()) {
            return;
        }
        out += '&';
        unsigned bits = 0;
        int count = 0;
        for (const char u : units) {
            bits = (bits << 8) | static_cast<unsigned char>(u);
            count += 8;
            while (count >= 6) {
                count -= 6;
                out += kDigits[(bits >> count) & 63];
            }
        }
        if (count > 0) {
            out += kDigits[(bits << (6 - count)) & 63];
        }
        out += '-';
        units.clear();
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7f) {
            flush();
            out += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t point = 0;
        // A control character has no place in a name: the name goes as it is, and the server
        // refuses it.
        if (!next_utf8(name, &i, &point) || point < 0x80) {
            return name;
        }
        const auto add_unit = [&](unsigned u) {
            units += static_cast<char>(u >> 8);
            units += static_cast<char>(u & 0xff);
        };
        if (point >= 0x10000) {
            add_unit(0xd800 + ((point - 0x10000) >> 10));
            add_unit(0xdc00 + ((point - 0x10000) & 0x3ff));
        } else {
            add_unit(point);
        }
    }
    flush();
    return out;
}

// An atom needs no quotes: printable ASCII without the atom-specials (RFC 9051 9).
bool fits_atom(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c <= ' ' || c >= 127 || std::strchr("(){%*\"\\", c) != nullptr) {
            return false;
        }
    }
    return true;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The next word of text from *at on (spaces skipped), upper case; a parenthesised list is one word.
std::string next_word(const std::string& text, std::size_t* at)
{
    std::size_t i = text.find_first_not_of(' ', *at);
    if (i == std::string::npos) {
        *at = text.size();
        return {};
    }
    const std::size_t begin = i;
    if (text[i] == '(') {
        const std::size_t close = text.find(')', i);
        i = close == std::string::npos ? text.size() : close + 1;
    } else {
        i = std::min(text.find(' ', i), text.size());
    }
    *at = i;
    std::string word = text.substr(begin, i - begin);
    for (char& c : word) {
        c = upper(c);
    }
    return word;
}

// The count of an untagged ESEARCH response, "* ESEARCH (TAG "A5") COUNT 12" (RFC 4731 3.1):
// none when it is no ESEARCH response or its count is no number an int holds; 0 when it has
// no COUNT, which a server may leave out when nothing matched.
std::optional<int> esearch_count(const std::string& text)
{
    std::size_t at = 0;
    if (next_word(text, &at) != "*" || next_word(text, &at) != "ESEARCH") {
        return std::nullopt;
    }
    for (std::string word = next_word(text, &at); !word.empty(); word = next_word(text, &at)) {
        if (word[0] == '(' || word == "UID") {
            continue;
        }
        const std::string value = next_word(text, &at);
        if (word != "COUNT") {
            continue;
        }
        if (value.empty() || value.size() > 10 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const long long n = std::stoll(value);
        return n > INT_MAX ? std::nullopt : std::optional<int>(static_cast<int>(n));
    }
    return 0;
}

// The announcement of a literal at the end of a line's bytes ("{12}" or "{12+}"): its size.
std::optional<std::uint64_t> literal_at_end(const std::string& tail)
{
    if (tail.empty() || tail.back() != '}') {
        return std::nullopt;
    }
    std::size_t i = tail.size() - 1;
    if (i > 0 && tail[i - 1] == '+') {
        --i;
    }
    const std::size_t digits_end = i;
    while (i > 0 && tail[i - 1] >= '0' && tail[i - 1] <= '9') {
        --i;
    }
    if (i == digits_end || i == 0 || tail[i - 1] != '{') {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    for (std::size_t k = i; k < digits_end; ++k) {
        // Saturates beyond the limit: any larger size is refused alike.
        if (size <= kImapLiteralLimit) {
            size = size * 10 + static_cast<std::uint64_t>(tail[k] - '0');
        }
    }
    return size;
}

} // namespace

void ImapSession::send(const char* bytes, std::size_t count)
{
    write_bytes(sock_, bytes, count);
}

std::string ImapSession::reply() const
{
    const std::size_t space = line_.text.find(' ');
    if (parse_imap_response(line_.text).kind != ImapResponse::Kind::tagged || space == std::string::npos) {
        return line_.text;
    }
    return line_.text.substr(space + 1);
}

bool ImapSession::read()
{
    switch (read_imap_line(sock_, line_)) {
    case ImapRead::line:
        return true;
    case ImapRead::closed:
        failure_ = outcome_of(Kind::read_failed);
        return false;
    case ImapRead::too_large:
        failure_ = outcome_of(Kind::read_failed, line_.text, "a literal beyond 64 KiB");
        return false;
    case ImapRead::too_long:
        failure_ = outcome_of(Kind::line_too_long, line_.text);
        return false;
    }
    return false;
}

ImapSession::Got ImapSession::await(bool continuation_expected, std::vector<ImapLine>* status)
{
    for (;;) {
        if (!read()) {
            return Got::failed;
        }
        const ImapResponse r = parse_imap_response(line_.text);
        switch (r.kind) {
        case ImapResponse::Kind::continuation:
            if (continuation_expected) {
                return Got::continuation;
            }
            failure_ = outcome_of(Kind::read_failed, line_.text, "a continuation request nothing asked for");
            return Got::failed;
        case ImapResponse::Kind::tagged:
            if (r.tag != tag_) {
                failure_ = outcome_of(Kind::read_failed, line_.text, "a reply with another tag");
                return Got::failed;
            }
            if (lists_capabilities(line_.text)) {
                capabilities_.line = line_.text;
            }
            return Got::tagged;
        case ImapResponse::Kind::untagged:
            if (r.word == "BYE") {
                failure_ = outcome_of(Kind::read_failed, line_.text);
                return Got::failed;
            }
            if (r.word == "CAPABILITY") {
                capabilities_.line = line_.text;
            } else if (r.word == "STATUS" && status != nullptr) {
                status->push_back(line_);
            }
            break;
        }
    }
}

bool ImapSession::ask_capabilities()
{
    waiting_for(CheckStage::capability);
    command("CAPABILITY");
    return await(false) == Got::tagged;
}

CheckOutcome ImapSession::authenticate(const char* mechanism, const WipedText& encoded, const char* answer,
                                       bool challenge)
{
    const bool initial = capabilities_.has("SASL-IR");
    const std::string head = next_tag() + " AUTHENTICATE " + mechanism;
    WipedText line(head.size() + 1 + encoded.size() + 2);
    waiting_for(CheckStage::login);
    if (initial) {
        line.add(head);
        line.add(' ');
    } else {
        send(head + "\r\n");
        const Got got = await(true);
        if (got == Got::failed) {
            return failure_;
        }
        if (got == Got::tagged) {
            return tagged_ok() ? outcome_of(Kind::logged_in) : outcome_of(Kind::login_refused, reply());
        }
    }
    line.add(encoded.data(), encoded.size());
    line.add("\r\n");
    send(line.data(), line.size());
    line.clear();
    Got got = await(true);
    std::string reason;
    if (got == Got::continuation) {
        // The mechanisms here have one round: a further "+" is PLAIN's server asking for more,
        // which cancels the exchange (RFC 9051 6.2.2), or OAuth2's error challenge, whose answer
        // lets the server end the exchange with its failure (RFC 7628 3.2.3).
        if (challenge && line_.text.size() > 2) {
            reason = challenge_reason(line_.text.substr(2));
        }
        send(std::string(answer) + "\r\n");
        got = await(false);
    }
    if (got == Got::failed) {
        return failure_;
    }
    return tagged_ok() ? outcome_of(Kind::logged_in) : outcome_of(Kind::login_refused, reply(), reason);
}

CheckOutcome ImapSession::authenticate_plain()
{
    const std::size_t user = std::strlen(target_.user);
    const std::size_t pass = std::strlen(target_.pass);
    // RFC 4616: authorization identity (none), authentication identity, password.
    WipedText message(user + pass + 2);
    message.add('\0');
    message.add(target_.user, user);
    message.add('\0');
    message.add(target_.pass, pass);
    WipedText encoded(base64_size(message.size()));
    add_base64(encoded, message);
    message.clear();
    return authenticate("PLAIN", encoded, "*", false);
}

CheckOutcome ImapSession::authenticate_bearer()
{
    const char* mechanism = bearer_mechanism(target_.auth);
    // Without the mechanism the token cannot go, and a password was never meant to.
    if (!capabilities_.has(("AUTH=" + std::string(mechanism)).c_str())) {
        return outcome_of(Kind::no_mechanism, capabilities_.line, mechanism);
    }
    const auto encoded = bearer_message(target_);
    return authenticate(mechanism, *encoded, challenge_answer(target_.auth), true);
}

bool ImapSession::add_string(WipedText& out, const char* text, bool* refused)
{
    const std::size_t length = std::strlen(text);
    if (fits_quoted(text, length)) {
        out.add('"');
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '"' || text[i] == '\\') {
                out.add('\\');
            }
            out.add(text[i]);
        }
        out.add('"');
        return true;
    }
    const bool without_wait =
        capabilities_.has("LITERAL+") || (capabilities_.has("LITERAL-") && length <= kLiteralMinusLimit);
    out.add("{" + std::to_string(length) + (without_wait ? "+}\r\n" : "}\r\n"));
    if (!without_wait) {
        send(out.data(), out.size());
        out.clear();
        const Got got = await(true);
        if (got != Got::continuation) {
            *refused = got == Got::tagged;
            return false;
        }
    }
    out.add(text, length);
    return true;
}

CheckOutcome ImapSession::log_in()
{
    // Mailutils in "tls-mode required" lists XTLSREQUIRED rather than LOGINDISABLED: it would take
    // the password in the clear and only then refuse it.
    if (target_.security == Security::none && capabilities_.has("XTLSREQUIRED")) {
        return outcome_of(Kind::login_disabled, capabilities_.line);
    }
    if (target_.auth != Auth::plain) {
        return authenticate_bearer();
    }
    if (capabilities_.has("AUTH=PLAIN")) {
        return authenticate_plain();
    }
    if (capabilities_.has("LOGINDISABLED")) {
        return outcome_of(Kind::login_disabled, capabilities_.line);
    }
    const std::size_t user = std::strlen(target_.user);
    const std::size_t pass = std::strlen(target_.pass);
    // Each string quoted (every byte escaped at worst) or a literal with its announcement.
    WipedText line(16 + 2 * (2 * user + 2 * pass + 32));
    waiting_for(CheckStage::login);
    line.add(next_tag() + " LOGIN ");
    bool refused = false;
    bool added = add_string(line, target_.user, &refused);
    if (added) {
        line.add(' ');
        added = add_string(line, target_.pass, &refused);
    }
    if (!added) {
        // A tagged reply instead of the "+" for a literal: the login went no further.
        return refused ? outcome_of(Kind::login_refused, reply()) : failure_;
    }
    line.add("\r\n");
    send(line.data(), line.size());
    line.clear();
    if (await(false) == Got::failed) {
        return failure_;
    }
    return tagged_ok() ? outcome_of(Kind::logged_in) : outcome_of(Kind::login_refused, reply());
}

std::optional<CheckOutcome> ImapSession::send_mailbox_command(const char* verb, const char* rest)
{
    std::string name = modified_utf7(target_.mailbox);
    std::string text = next_tag() + " " + verb + " ";
    if (fits_atom(name)) {
        text += name;
    } else if (fits_quoted(name.data(), name.size())) {
        text += '"';
        for (const char c : name) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    } else {
        const bool without_wait = capabilities_.has("LITERAL+") ||
                                  (capabilities_.has("LITERAL-") && name.size() <= kLiteralMinusLimit);
        text += "{" + std::to_string(name.size()) + (without_wait ? "+}\r\n" : "}\r\n");
        if (!without_wait) {
            send(text);
            text.clear();
            const Got got = await(true);
            if (got == Got::failed) {
                return failure_;
            }
            if (got == Got::tagged) {
                return outcome_of(Kind::no_mailbox, reply());
            }
        }
        text += name;
    }
    send(text + rest + "\r\n");
    return std::nullopt;
}

CheckOutcome ImapSession::status()
{
    waiting_for(CheckStage::status);
    if (std::optional<CheckOutcome> ended = send_mailbox_command("STATUS", " (MESSAGES UNSEEN)")) {
        return *ended;
    }
    std::vector<ImapLine> responses;
    if (await(false, &responses) == Got::failed) {
        return failure_;
    }
    if (!tagged_ok()) {
        return outcome_of(Kind::no_mailbox, reply());
    }
    // Only the response for the mailbox asked for counts, and only one: of two, neither is more
    // the server's answer than the other.
    const std::string asked = modified_utf7(target_.mailbox);
    const ImapLine* status = nullptr;
    StatusCounts counts;
    for (const ImapLine& response : responses) {
        const StatusCounts read = parse_status(response.text, response.literals);
        if (read.repeated) {
            return outcome_of(Kind::read_failed, response.text, "an item twice in one STATUS response");
        }
        if (!read.mailbox || !same_mailbox(*read.mailbox, asked)) {
            continue;
        }
        if (status != nullptr) {
            return outcome_of(Kind::read_failed, response.text, "a second STATUS response for the mailbox");
        }
        status = &response;
        counts = read;
    }
    if (status == nullptr) {
        return outcome_of(Kind::no_count, responses.empty() ? reply() : responses.back().text);
    }
    // A cut STATUS response may have lost the count it held: no count to trust.
    if (status->cut || !counts.valid || !counts.unseen) {
        return outcome_of(Kind::no_count, status->text);
    }
    CheckOutcome o = outcome_of(Kind::counted);
    o.count = *counts.unseen;
    o.total = counts.messages.value_or(-1);
    return o;
}

void ImapSession::log_out()
{
    // An orderly end, which the server logs as a logout rather than a lost connection. Its BYE
    // comes first and is no failure here.
    waiting_for(CheckStage::logout);
    command("LOGOUT");
    while (read_imap_line(sock_, line_) == ImapRead::line) {
        const ImapResponse r = parse_imap_response(line_.text);
        if (r.kind == ImapResponse::Kind::tagged) {
            return;
        }
    }
}

std::optional<CheckOutcome> ImapSession::open()
{
    start_read_ahead(sock_);
    waiting_for(CheckStage::greeting);
    if (!read()) {
        return failure_;
    }
    const ImapResponse greeting = parse_imap_response(line_.text);
    const bool preauth = greeting.word == "PREAUTH";
    if (greeting.kind != ImapResponse::Kind::untagged || (greeting.word != "OK" && !preauth)) {
        return outcome_of(Kind::bad_greeting, line_.text);
    }
    if (lists_capabilities(line_.text)) {
        capabilities_.line = line_.text;
    }
    if (target_.security == Security::starttls) {
        // STARTTLS is refused once logged in (RFC 9051 6.2.1): a PREAUTH connection stays in the
        // clear, and the user asked for TLS.
        if (preauth) {
            return outcome_of(Kind::stls_refused, reply());
        }
        waiting_for(CheckStage::stls);
        command("STARTTLS");
        if (await(false) == Got::failed) {
            return failure_;
        }
        // Never on without TLS: the next lines would carry the password in the clear.
        if (!tagged_ok()) {
            return outcome_of(Kind::stls_refused, reply());
        }
        // Whatever came before the handshake would be read as if TLS had protected it.
        if (std::string early = read_ahead_held(sock_); !early.empty()) {
            return sent_before_tls(early);
        }
        waiting_for(CheckStage::handshake);
        if (const TlsStart start = start_tls(sock_, target_.host, target_.cafile);
            start.result != TlsStart::Result::secured) {
            return tls_outcome(start);
        }
        // Nothing said before the handshake is trusted (RFC 9051 6.2.1). Nothing was read ahead
        // behind the tagged OK, so the session starts on the server's first protected byte.
        capabilities_.line.clear();
    }
    if (preauth) {
        return std::nullopt;
    }
    if (capabilities_.line.empty() && !ask_capabilities()) {
        return failure_;
    }
    CheckOutcome o = log_in();
    if (o.kind == Kind::logged_in) {
        return std::nullopt;
    }
    // A refused login still ends in order, as the server expects.
    if (ends_in_order(o.kind)) {
        log_out();
    }
    return o;
}

std::optional<CheckOutcome> ImapSession::examine()
{
    // EXAMINE rather than SELECT: a read-only mailbox takes no \Recent from the user's mail
    // program and changes no flag (RFC 9051 6.3.3).
    if (std::optional<CheckOutcome> ended = send_mailbox_command("EXAMINE", "")) {
        return ended;
    }
    if (await(false) == Got::failed) {
        return failure_;
    }
    if (!tagged_ok()) {
        return outcome_of(Kind::no_mailbox, reply());
    }
    return std::nullopt;
}

bool ImapSession::read_counting(long long* numbers)
{
    static constexpr char kSearch[] = "* SEARCH";
    constexpr std::size_t kHead = sizeof kSearch - 1;
    // Enough of a line's end to hold the announcement of any literal the limit allows.
    constexpr std::size_t kTail = 24;
    line_.text.clear();
    line_.cut = false;
    *numbers = -1;
    std::uint64_t at = 0; // bytes of the response so far
    bool search = true;   // its bytes so far are those of an untagged SEARCH response
    bool in_number = false;
    long long counted = 0;
    std::string tail;
    for (;;) {
        char byte = 0;
        if (read_byte(sock_, &byte) <= 0) {
            failure_ = outcome_of(Kind::read_failed);
            return false;
        }
        if (byte != '\n') {
            // One byte beyond the limit is kept: the CR of a line of exactly the limit.
            if (line_.text.size() <= kImapLineLimit) {
                line_.text += byte;
            } else {
                line_.cut = true;
            }
            tail += byte;
            if (tail.size() > kTail) {
                tail.erase(0, tail.size() - kTail);
            }
            if (at < kHead) {
                search = search && upper(byte) == kSearch[at];
            } else if (at == kHead) {
                search = search && (byte == ' ' || byte == '\r');
            }
            if (search && at >= kHead) {
                const bool digit = byte >= '0' && byte <= '9';
                if (!digit && in_number) {
                    ++counted;
                }
                in_number = digit;
            }
            ++at;
            continue;
        }
        if (in_number) {
            ++counted;
            in_number = false;
        }
        if (!tail.empty() && tail.back() == '\r') {
            tail.pop_back();
            if (!line_.cut && !line_.text.empty()) {
                line_.text.pop_back();
            }
        }
        if (line_.text.size() > kImapLineLimit) {
            line_.text.resize(kImapLineLimit);
            line_.cut = true;
        }
        const std::optional<std::uint64_t> literal = literal_at_end(tail);
        if (!literal) {
            *numbers = search && at >= kHead ? counted : -1;
            return true;
        }
        if (*literal > kImapLiteralLimit) {
            failure_ = outcome_of(Kind::read_failed, line_.text, "a literal beyond 64 KiB");
            return false;
        }
        // The literal's bytes are data, not lines: an LF among them ends nothing. A response
        // with a literal is no list of numbers.
        for (std::uint64_t i = 0; i < *literal; ++i) {
            if (read_byte(sock_, &byte) <= 0) {
                failure_ = outcome_of(Kind::read_failed);
                return false;
            }
        }
        search = false;
        tail.clear();
    }
}

CheckOutcome ImapSession::unseen(const std::function<void(const std::string&)>& other)
{
    waiting_for(CheckStage::status);
    command(capabilities_.has("ESEARCH") ? "SEARCH RETURN (COUNT) UNSEEN" : "SEARCH UNSEEN");
    std::optional<long long> count;
    for (;;) {
        long long numbers = -1;
        if (!read_counting(&numbers)) {
            return failure_;
        }
        const ImapResponse r = parse_imap_response(line_.text);
        if (r.kind == ImapResponse::Kind::tagged) {
            if (r.tag != tag_) {
                return failure_ = outcome_of(Kind::read_failed, line_.text, "a reply with another tag");
            }
            break;
        }
        if (r.kind == ImapResponse::Kind::continuation) {
            return failure_ =
                       outcome_of(Kind::read_failed, line_.text, "a continuation request nothing asked for");
        }
        if (r.word == "BYE") {
            return failure_ = outcome_of(Kind::read_failed, line_.text);
        }
        if (numbers >= 0) {
            // A server may split the numbers over several SEARCH responses.
            count = count.value_or(0) + numbers;
        } else if (const std::optional<int> n = esearch_count(line_.text)) {
            count = *n;
        } else {
            other(line_.text);
        }
    }
    if (!tagged_ok() || !count || *count > INT_MAX) {
        return outcome_of(Kind::no_count, reply());
    }
    CheckOutcome o = outcome_of(Kind::counted);
    o.count = static_cast<int>(*count);
    o.total = -1;
    return o;
}
