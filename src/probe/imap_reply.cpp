#include "probe/imap_reply.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "probe/readline.h"
#include "probe/socket.h"

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_word(const std::string& a, const char* b)
{
    const std::size_t length = std::strlen(b);
    if (a.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_word(const std::string& text, std::size_t at, const char* word)
{
    const std::size_t length = std::strlen(word);
    return text.size() >= at + length && same_word(text.substr(at, length), word);
}

// Watches a line's bytes for the announcement of a literal at its end: "{123}" or the
// non-synchronising "{123+}", then CRLF, after which the literal's bytes follow. It remembers no
// more than the size, however long the line.
class LiteralWatch {
  public:
    void feed(char byte)
    {
        if (byte == '{') {
            state_ = State::open;
            size_ = 0;
        } else if ((state_ == State::open || state_ == State::digits) && byte >= '0' && byte <= '9') {
            state_ = State::digits;
            // Saturates beyond the limit: any larger size is refused alike.
            if (size_ <= kImapLiteralLimit) {
                size_ = size_ * 10 + static_cast<std::uint64_t>(byte - '0');
            }
        } else if (state_ == State::digits && byte == '+') {
            state_ = State::plus;
        } else if ((state_ == State::digits || state_ == State::plus) && byte == '}') {
            state_ = State::closed;
        } else if (state_ == State::closed && byte == '\r') {
            state_ = State::closed_cr;
        } else {
            state_ = State::none;
        }
    }
    // At the line feed: the size of the literal that follows, if the line announced one.
    std::optional<std::uint64_t> announced() const
    {
        if (state_ != State::closed && state_ != State::closed_cr) {
            return std::nullopt;
        }
        return size_;
    }
    void reset() { state_ = State::none; }

  private:
    enum class State { none, open, digits, plus, closed, closed_cr };
    State state_ = State::none;
    std::uint64_t size_ = 0;
};

std::string next_word(const std::string& text, std::size_t* at)
{
    const std::size_t begin = *at;
    std::size_t end = text.find(' ', begin);
    if (end == std::string::npos) {
        end = text.size();
    }
    *at = end < text.size() ? end + 1 : end;
    std::string word = text.substr(begin, end - begin);
    for (char& c : word) {
        c = upper(c);
    }
    return word;
}

// The capability list of the text: from after "CAPABILITY " to the end or the closing bracket.
std::optional<std::string> capability_list(const std::string& text)
{
    const ImapResponse r = parse_imap_response(text);
    if (r.kind == ImapResponse::Kind::untagged && r.word == "CAPABILITY") {
        return text.substr(std::min(text.size(), std::strlen("* CAPABILITY ")));
    }
    // A response code comes right after the status word: "* OK [CAPABILITY ...] text".
    if (r.word != "OK" && r.word != "PREAUTH") {
        return std::nullopt;
    }
    std::size_t at = 0;
    next_word(text, &at);
    next_word(text, &at);
    if (!starts_with_word(text, at, "[CAPABILITY ")) {
        return std::nullopt;
    }
    at += std::strlen("[CAPABILITY ");
    const std::size_t close = text.find(']', at);
    return text.substr(at, close == std::string::npos ? std::string::npos : close - at);
}

// A count as RFC 9051 writes it: digits only, and here no more than an int holds.
std::optional<int> count_of(const std::string& word)
{
    if (word.empty() || word.size() > 10) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Reads the mailbox name of a STATUS response at *at, moving past it: an atom, a quoted string
// (its escapes undone) or a literal's announcement, whose bytes are the first of `literals`
// (none there: the name stays unknown). False when the name does not end.
bool read_mailbox(const std::string& text, std::size_t* at, const std::vector<std::string>& literals,
                  std::optional<std::string>* name)
{
    std::size_t i = *at;
    if (i >= text.size()) {
        return false;
    }
    if (text[i] == '"') {
        std::string unquoted;
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                unquoted += text[++i];
            } else if (text[i] == '"') {
                *at = i + 1;
                *name = std::move(unquoted);
                return true;
            } else {
                unquoted += text[i];
            }
        }
        return false;
    }
    const std::size_t end = text.find(' ', i);
    if (end == std::string::npos || end == i) {
        return false;
    }
    const std::string word = text.substr(i, end - i);
    *at = end;
    if (word.front() == '{' && word.back() == '}') {
        if (!literals.empty()) {
            *name = literals.front();
        }
        return true;
    }
    *name = word;
    return true;
}

} // namespace

ImapRead read_imap_line(int sock, ImapLine& line)
{
    line.text.clear();
    line.cut = false;
    line.literals.clear();
    LiteralWatch watch;
    bool after_cr = false;
    // The response's text so far, literals aside, however much of it was kept.
    std::size_t length = 0;
    for (;;) {
        char byte;
        if (read_byte(sock, &byte) <= 0) {
            return ImapRead::closed;
        }
        if (byte != '\n') {
            // No server's reply comes near it: one that does is read no further, rather than
            // for as long as the server keeps sending.
            // The CR that ends a line of the limit is no byte beyond it.
            if (++length > kServerLineLimit && (length > kServerLineLimit + 1 || byte != '\r')) {
                line.text.resize(std::min(line.text.size(), kImapLineLimit));
                return ImapRead::too_long;
            }
            // One byte beyond the limit is kept: the CR of a line of exactly the limit.
            if (line.text.size() <= kImapLineLimit) {
                line.text += byte;
            } else {
                line.cut = true;
            }
            watch.feed(byte);
            after_cr = byte == '\r';
            continue;
        }
        if (after_cr && !line.cut) {
            line.text.pop_back();
        }
        if (line.text.size() > kImapLineLimit) {
            line.text.resize(kImapLineLimit);
            line.cut = true;
        }
        const std::optional<std::uint64_t> literal = watch.announced();
        if (!literal) {
            return ImapRead::line;
        }
        if (*literal > kImapLiteralLimit) {
            return ImapRead::too_large;
        }
        // The literal's bytes are data, not lines: an LF among them ends nothing.
        std::string& kept = line.literals.emplace_back();
        for (std::uint64_t i = 0; i < *literal; ++i) {
            if (read_byte(sock, &byte) <= 0) {
                return ImapRead::closed;
            }
            if (kept.size() < kImapLineLimit) {
                kept += byte;
            }
        }
        watch.reset();
        after_cr = false;
    }
}

ImapResponse parse_imap_response(const std::string& text)
{
    ImapResponse r;
    std::size_t at = 0;
    const std::size_t space = text.find(' ');
    const std::string first = text.substr(0, space);
    if (first == "*") {
        r.kind = ImapResponse::Kind::untagged;
    } else if (first == "+") {
        r.kind = ImapResponse::Kind::continuation;
    } else {
        r.kind = ImapResponse::Kind::tagged;
        r.tag = first;
    }
    at = space == std::string::npos ? text.size() : space + 1;
    if (r.kind != ImapResponse::Kind::continuation) {
        r.word = next_word(text, &at);
    }
    return r;
}

bool lists_capabilities(const std::string& text)
{
    return capability_list(text).has_value();
}

bool has_capability(const std::string& text, const char* capability)
{
    const std::optional<std::string> list = capability_list(text);
    if (!list) {
        return false;
    }
    std::size_t at = 0;
    while (at < list->size()) {
        if (same_word(next_word(*list, &at), capability)) {
            return true;
        }
    }
    return false;
}

StatusCounts parse_status(const std::string& text, const std::vector<std::string>& literals)
{
    StatusCounts counts;
    if (!starts_with_word(text, 0, "* STATUS ")) {
        return counts;
    }
    std::size_t at = std::strlen("* STATUS ");
    if (!read_mailbox(text, &at, literals, &counts.mailbox)) {
        return counts;
    }
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (at >= text.size() || text[at] != '(') {
        return counts;
    }
    const std::size_t close = text.find(')', at);
    if (close == std::string::npos) {
        return counts;
    }
    const std::string list = text.substr(at + 1, close - at - 1);
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < list.size()) {
        const std::string name = next_word(list, &i);
        if (i >= list.size() && name.empty()) {
            break;
        }
        const std::string value = next_word(list, &i);
        if (name.empty() || value.empty()) {
            return counts;
        }
        // Of two values for one item, neither is more the server's answer than the other.
        for (const std::string& seen : items) {
            if (seen == name) {
                counts.repeated = true;
                return counts;
            }
        }
        items.push_back(name);
        if (name == "MESSAGES" || name == "UNSEEN") {
            const std::optional<int> n = count_of(value);
            if (!n) {
                return counts;
            }
            (name == "MESSAGES" ? counts.messages : counts.unseen) = n;
        }
    }
    counts.valid = true;
    return counts;
}

bool same_mailbox(const std::string& a, const std::string& b)
{
    return a == b || (same_word(a, "INBOX") && same_word(b, "INBOX"));
}
