#include "probe/imap_conversation.h"

#include <cstring>
#include <memory>
#include <string>

#include "probe/imap_reply.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

namespace {

using Kind = ModernOutcome::Kind;

// A literal up to this size may go without waiting for the server's "+" where it offers
// LITERAL- (RFC 7888); LITERAL+ allows any size.
constexpr std::size_t kLiteralMinusLimit = 4096;

// Bytes that hold the password: one allocation of a size fixed beforehand (so that no growth
// leaves a copy behind), wiped when it goes.
class WipedText {
  public:
    explicit WipedText(std::size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}
    ~WipedText() { explicit_bzero(bytes_.get(), capacity_); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    void add(const char* text, std::size_t count)
    {
        count = std::min(count, capacity_ - size_);
        std::memcpy(bytes_.get() + size_, text, count);
        size_ += count;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(const std::string& text) { add(text.data(), text.size()); }
    void add(char c) { add(&c, 1); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void clear()
    {
        explicit_bzero(bytes_.get(), size_);
        size_ = 0;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

std::size_t base64_size(std::size_t count)
{
    return (count + 2) / 3 * 4;
}

void add_base64(WipedText& out, const WipedText& in)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t left = in.size() - i;
        const unsigned group =
            (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        char four[4] = {kDigits[(group >> 18) & 63], kDigits[(group >> 12) & 63],
                        left > 1 ? kDigits[(group >> 6) & 63] : '=', left > 2 ? kDigits[group & 63] : '='};
        out.add(four, 4);
        explicit_bzero(four, sizeof four);
    }
}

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

// The capabilities the server stated: its greeting's, or its reply to CAPABILITY.
struct Capabilities {
    std::string line; // the line that listed them; empty when none did
    bool has(const char* name) const { return has_capability(line, name); }
};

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
        const int extra = c >= 0xf0 && c < 0xf5 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 && c < 0xe0 ? 1 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= name.size()) {
            return name;
        }
        unsigned point = c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80) {
                return name;
            }
            point = (point << 6) | (next & 0x3f);
        }
        const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[extra] || point > 0x10ffff || (point >= 0xd800 && point < 0xe000)) {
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
        i += static_cast<std::size_t>(extra) + 1;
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

class Session {
  public:
    Session(int sock, const ModernTarget& target) : sock_(sock), target_(target) {}

    ModernOutcome run();

  private:
    enum class Got { tagged, continuation, failed };

    void waiting_for(ModernStage stage)
    {
        if (target_.stage != nullptr) {
            target_.stage->store(stage);
        }
    }
    // A new tag for the next command: "A1", "A2", ...
    const std::string& next_tag()
    {
        tag_ = "A" + std::to_string(++tags_);
        return tag_;
    }
    void send(const char* bytes, std::size_t count) { write_bytes(sock_, bytes, count); }
    void send(const std::string& text) { send(text.data(), text.size()); }
    void command(const std::string& text) { send(next_tag() + " " + text + "\r\n"); }

    bool read(); // one response into line_; false (failure_ set) when none came
    Got await(bool continuation_expected, ImapLine* status = nullptr);
    bool tagged_ok() const { return parse_imap_response(line_.text).word == "OK"; }
    // The last response as it is shown: a tag is ours and tells the user nothing.
    std::string reply() const
    {
        const std::size_t space = line_.text.find(' ');
        if (parse_imap_response(line_.text).kind != ImapResponse::Kind::tagged ||
            space == std::string::npos) {
            return line_.text;
        }
        return line_.text.substr(space + 1);
    }
    bool ask_capabilities();
    // A string of the login as an argument: quoted, or a literal (sent up to its bytes, the
    // server's "+" awaited where needed); false when the wait failed or the server refused.
    bool add_string(WipedText& out, const char* text, bool* refused);
    ModernOutcome authenticate_plain();
    ModernOutcome log_in();
    ModernOutcome status();
    void log_out();

    ModernOutcome fail(Kind kind, std::string line = {}, std::string reason = {})
    {
        ModernOutcome o;
        o.kind = kind;
        o.line = std::move(line);
        o.reason = std::move(reason);
        return o;
    }

    int sock_;
    const ModernTarget& target_;
    ImapLine line_;
    std::string tag_;
    int tags_ = 0;
    Capabilities capabilities_;
    ModernOutcome failure_; // what ended the run when read or await failed
};

bool Session::read()
{
    switch (read_imap_line(sock_, line_)) {
    case ImapRead::line:
        return true;
    case ImapRead::closed:
        failure_ = fail(Kind::read_failed);
        return false;
    case ImapRead::too_large:
        failure_ = fail(Kind::read_failed, line_.text, "a literal beyond 64 KiB");
        return false;
    }
    return false;
}

// Reads until the reply tagged with the last command's tag, or a continuation request when one
// is expected. Untagged responses are skipped, those listing capabilities noted, the last STATUS
// response kept in `status`; BYE ends the run (the server closes next).
Session::Got Session::await(bool continuation_expected, ImapLine* status)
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
            failure_ = fail(Kind::read_failed, line_.text, "a continuation request nothing asked for");
            return Got::failed;
        case ImapResponse::Kind::tagged:
            if (r.tag != tag_) {
                failure_ = fail(Kind::read_failed, line_.text, "a reply with another tag");
                return Got::failed;
            }
            if (lists_capabilities(line_.text)) {
                capabilities_.line = line_.text;
            }
            return Got::tagged;
        case ImapResponse::Kind::untagged:
            if (r.word == "BYE") {
                failure_ = fail(Kind::read_failed, line_.text);
                return Got::failed;
            }
            if (r.word == "CAPABILITY") {
                capabilities_.line = line_.text;
            } else if (r.word == "STATUS" && status != nullptr) {
                *status = line_;
            }
            break;
        }
    }
}

bool Session::ask_capabilities()
{
    waiting_for(ModernStage::capability);
    command("CAPABILITY");
    return await(false) == Got::tagged;
}

ModernOutcome Session::authenticate_plain()
{
    const std::size_t user = std::strlen(target_.user);
    const std::size_t pass = std::strlen(target_.pass);
    // RFC 4616: authorization identity (none), authentication identity, password.
    WipedText message(user + pass + 2);
    message.add('\0');
    message.add(target_.user, user);
    message.add('\0');
    message.add(target_.pass, pass);
    const bool initial = capabilities_.has("SASL-IR");
    const std::string head = next_tag() + " AUTHENTICATE PLAIN";
    WipedText line(head.size() + 1 + base64_size(message.size()) + 2);
    waiting_for(ModernStage::login);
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
            return tagged_ok() ? fail(Kind::counted) : fail(Kind::login_refused, reply());
        }
    }
    add_base64(line, message);
    line.add("\r\n");
    send(line.data(), line.size());
    line.clear();
    message.clear();
    Got got = await(true);
    if (got == Got::continuation) {
        // PLAIN has one round; a server asking for more gets the exchange cancelled (RFC 9051 6.2.2).
        send("*\r\n");
        got = await(false);
    }
    if (got == Got::failed) {
        return failure_;
    }
    return tagged_ok() ? fail(Kind::counted) : fail(Kind::login_refused, reply());
}

bool Session::add_string(WipedText& out, const char* text, bool* refused)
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

ModernOutcome Session::log_in()
{
    if (capabilities_.has("AUTH=PLAIN")) {
        return authenticate_plain();
    }
    if (capabilities_.has("LOGINDISABLED")) {
        return fail(Kind::login_disabled, capabilities_.line);
    }
    const std::size_t user = std::strlen(target_.user);
    const std::size_t pass = std::strlen(target_.pass);
    // Each string quoted (every byte escaped at worst) or a literal with its announcement.
    WipedText line(16 + 2 * (2 * user + 2 * pass + 32));
    waiting_for(ModernStage::login);
    line.add(next_tag() + " LOGIN ");
    bool refused = false;
    bool added = add_string(line, target_.user, &refused);
    if (added) {
        line.add(' ');
        added = add_string(line, target_.pass, &refused);
    }
    if (!added) {
        // A tagged reply instead of the "+" for a literal: the login went no further.
        return refused ? fail(Kind::login_refused, reply()) : failure_;
    }
    line.add("\r\n");
    send(line.data(), line.size());
    line.clear();
    if (await(false) == Got::failed) {
        return failure_;
    }
    return tagged_ok() ? fail(Kind::counted) : fail(Kind::login_refused, reply());
}

ModernOutcome Session::status()
{
    std::string name = modified_utf7(target_.mailbox);
    std::string text = next_tag() + " STATUS ";
    waiting_for(ModernStage::status);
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
                return fail(Kind::no_mailbox, reply());
            }
        }
        text += name;
    }
    send(text + " (MESSAGES UNSEEN)\r\n");
    ImapLine status;
    if (await(false, &status) == Got::failed) {
        return failure_;
    }
    if (!tagged_ok()) {
        return fail(Kind::no_mailbox, reply());
    }
    if (status.text.empty()) {
        return fail(Kind::no_count, reply());
    }
    // A cut STATUS response may have lost the count it held: no count to trust.
    const StatusCounts counts = parse_status(status.text);
    if (status.cut || !counts.valid || !counts.unseen) {
        return fail(Kind::no_count, status.text);
    }
    ModernOutcome o = fail(Kind::counted);
    o.count = *counts.unseen;
    o.total = counts.messages.value_or(-1);
    return o;
}

void Session::log_out()
{
    // An orderly end, which the server logs as a logout rather than a lost connection. Its BYE
    // comes first and is no failure here.
    waiting_for(ModernStage::logout);
    command("LOGOUT");
    while (read_imap_line(sock_, line_) == ImapRead::line) {
        const ImapResponse r = parse_imap_response(line_.text);
        if (r.kind == ImapResponse::Kind::tagged) {
            return;
        }
    }
}

ModernOutcome Session::run()
{
    waiting_for(ModernStage::greeting);
    if (!read()) {
        return failure_;
    }
    const ImapResponse greeting = parse_imap_response(line_.text);
    const bool preauth = greeting.word == "PREAUTH";
    if (greeting.kind != ImapResponse::Kind::untagged || (greeting.word != "OK" && !preauth)) {
        return fail(Kind::bad_greeting, line_.text);
    }
    if (lists_capabilities(line_.text)) {
        capabilities_.line = line_.text;
    }
    if (target_.security == Security::starttls) {
        // STARTTLS is refused once logged in (RFC 9051 6.2.1): a PREAUTH connection stays in the
        // clear, and the user asked for TLS.
        if (preauth) {
            return fail(Kind::stls_refused, reply());
        }
        waiting_for(ModernStage::stls);
        command("STARTTLS");
        if (await(false) == Got::failed) {
            return failure_;
        }
        // Never on without TLS: the next lines would carry the password in the clear.
        if (!tagged_ok()) {
            return fail(Kind::stls_refused, reply());
        }
        waiting_for(ModernStage::handshake);
        if (const TlsStart start = start_tls(sock_, target_.host, target_.cafile);
            start.result != TlsStart::Result::secured) {
            return tls_outcome(start);
        }
        // Nothing said before the handshake is trusted (RFC 9051 6.2.1). The reader took no byte
        // behind the tagged OK, so the session starts on the server's first protected byte.
        capabilities_.line.clear();
    }
    ModernOutcome o = fail(Kind::counted);
    if (!preauth) {
        if (capabilities_.line.empty() && !ask_capabilities()) {
            return failure_;
        }
        o = log_in();
    }
    if (o.kind == Kind::counted) {
        o = status();
    }
    if (o.kind != Kind::read_failed) {
        log_out();
    }
    return o;
}

} // namespace

ModernOutcome imap_conversation(int sock, const ModernTarget& target)
{
    Session session(sock, target);
    return session.run();
}
