// What the server's bytes must come to, worked out apart from the program's own code: the lines
// the reader delivers, and the count taken from a reply. The fuzz targets hold the program to it.
#pragma once

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace fuzzing {

// The reader keeps this many bytes of a line; the last of them gives way to the zero byte.
inline constexpr std::size_t kKeptBytes = 199;

struct ModelLine {
    std::string text; // what the caller sees, up to the zero byte
    char terminator;  // the byte that ended the line
    std::size_t end;  // where the next line begins in the stream
    bool cut;         // bytes of the line were dropped: it did not fit
};

inline bool model_ends_line(unsigned char byte)
{
    return byte <= 10;
}

// Every whole line of the stream, in order. Bytes after the last terminator make no line: the
// read that meets the end of the stream there fails.
inline std::vector<ModelLine> model_lines(const std::string& stream)
{
    std::vector<ModelLine> lines;
    std::string pending;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        const char byte = stream[at];
        if (!model_ends_line(static_cast<unsigned char>(byte))) {
            pending += byte;
            continue;
        }
        // The byte before the terminator is overwritten by the zero byte; a line that did not
        // fit keeps its first 198 characters.
        const std::size_t kept = std::min(pending.size(), kKeptBytes);
        lines.push_back(
            {pending.substr(0, kept == 0 ? 0 : kept - 1), byte, at + 1, pending.size() > kKeptBytes});
        pending.clear();
    }
    return lines;
}

// The count after the first "has " of the reply: its first run of digits, held at INT_MAX.
// Nothing when there is no "has " or no digit after it, and nothing when the reply was `cut`
// and the digits run to its end: digits may have been lost there.
inline std::optional<int> model_count(const std::string& reply, bool cut = false)
{
    const std::size_t has = reply.find("has ");
    if (has == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t first = reply.find_first_of("0123456789", has);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    long long count = 0;
    std::size_t i = first;
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        count = std::min<long long>(count * 10 + (reply[i] - '0'), INT_MAX);
    }
    if (cut && i == reply.size()) {
        return std::nullopt;
    }
    return static_cast<int>(count);
}

} // namespace fuzzing
