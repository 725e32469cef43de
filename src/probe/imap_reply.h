// Reading and understanding the replies of an IMAP server (RFC 9051, RFC 3501): one response
// line at a time, its literals skipped, and the few parts the check needs (the status of a
// reply, the capabilities, the counts of a STATUS response).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A line keeps this many bytes; the rest of a longer line is read to its end and dropped.
inline constexpr std::size_t kImapLineLimit = 8192;
// A literal longer than this is no reply the check can use: the run gives up on it rather than
// read (or wait for) what a hostile {4294967295} announces.
inline constexpr std::uint64_t kImapLiteralLimit = 65536;

struct ImapLine {
    // The response up to its CRLF, without it. A literal's bytes are left out and its
    // announcement ("{5}") stays, so that the line still parses: "* STATUS {5} (UNSEEN 2)".
    std::string text;
    bool cut = false; // bytes of the response beyond kImapLineLimit were dropped
    // The literals' bytes, in order, each as far as kImapLineLimit: a STATUS response may name
    // its mailbox as one.
    std::vector<std::string> literals;
};

enum class ImapRead {
    line,      // a whole response was read
    closed,    // the connection ended (or the run was ended) before its end
    too_large, // it announced a literal beyond kImapLiteralLimit; `text` holds the line so far
    too_long,  // its text (literals aside) ran beyond kServerLineLimit; `text` holds its start
};

// Reads one response, literals included, through read_byte: the reader takes nothing behind its
// last CRLF from the connection itself (with the socket's read-ahead, what was read ahead stays
// there for the next read).
ImapRead read_imap_line(int sock, ImapLine& line);

// The parts of a response line.
struct ImapResponse {
    enum class Kind {
        untagged,     // "* ..."
        continuation, // "+ ..."
        tagged,       // "<tag> ..."
    };
    Kind kind = Kind::untagged;
    std::string tag;  // tagged only
    std::string word; // the first word after the tag, "*" or "+", upper case ("OK", "STATUS")
};
ImapResponse parse_imap_response(const std::string& text);

// Whether the capabilities in `text` name `capability` (compared regardless of case): those of
// an untagged CAPABILITY response, or of a [CAPABILITY ...] code in an OK or PREAUTH.
bool has_capability(const std::string& text, const char* capability);
// Whether the text is a CAPABILITY response or carries a [CAPABILITY ...] code.
bool lists_capabilities(const std::string& text);

// The counts of an untagged STATUS response. A count that is not all digits or lies beyond int
// makes the whole response unusable.
struct StatusCounts {
    bool valid = false;
    bool repeated = false;              // an item came twice: no count of it can be trusted (valid is false)
    std::optional<std::string> mailbox; // the name as the response gives it, quotes undone
    std::optional<int> messages;
    std::optional<int> unseen;
};
// `literals` are the response's literals (ImapLine::literals), for a name sent as one.
StatusCounts parse_status(const std::string& text, const std::vector<std::string>& literals = {});

// Whether two mailbox names, as they go on the wire, name one mailbox: byte for byte, but INBOX
// in any case (RFC 9051 5.1).
bool same_mailbox(const std::string& a, const std::string& b);
