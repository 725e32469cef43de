#include "probe/response_code.h"

#include <strings.h>

#include <cstring>

namespace {

// RFC 2449 draws no limit; the codes in use are a few words long, and a longer "code" is more
// likely text that happens to start with a bracket.
constexpr std::size_t kLongestCode = 40;

// A character of a level (RFC 2449, rchar): printable, not the blank, "/" or "]".
bool level_char(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '/' && c != ']';
}

bool same(const std::string& level, const char* word)
{
    return strcasecmp(level.c_str(), word) == 0;
}

struct Row {
    ResponseCode code;
    const char* meaning;
    const char* heading;
};

constexpr Row kRows[] = {
    {ResponseCode::in_use,
     "the mailbox is in use by another session (another program is fetching mail; try again later)",
     "Mailbox in use elsewhere:\n"},
    {ResponseCode::login_delay, "the server allows a login only every so often: set a longer interval (-t)",
     "Too soon for a login (-t):\n"},
    {ResponseCode::sys_temp, "a temporary problem on the server", "Temporary server problem:\n"},
    {ResponseCode::sys_perm, "a lasting problem on the server: ask its administrator",
     "Lasting server problem:\n"},
};

const Row* row(ResponseCode code)
{
    for (const Row& r : kRows) {
        if (r.code == code) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

ReadCode read_response_code(const std::string& line)
{
    ReadCode read;
    if (line.compare(0, 4, "-ERR") != 0) {
        return read;
    }
    std::size_t at = 4;
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    if (at == 4 || at >= line.size() || line[at] != '[') {
        return read;
    }
    const std::size_t close = line.find(']', at + 1);
    if (close == std::string::npos || close == at + 1 || close - at - 1 > kLongestCode) {
        return read;
    }
    const std::string text = line.substr(at + 1, close - at - 1);
    std::string levels[2];
    int level = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (i == begin) {
                return read; // an empty level
            }
            if (level < 2) {
                levels[level] = text.substr(begin, i - begin);
            }
            ++level;
            begin = i + 1;
        } else if (!level_char(text[i])) {
            return read;
        }
    }
    read.text = text;
    if (same(levels[0], "IN-USE")) {
        read.code = ResponseCode::in_use;
    } else if (same(levels[0], "LOGIN-DELAY")) {
        read.code = ResponseCode::login_delay;
    } else if (same(levels[0], "AUTH")) {
        read.code = ResponseCode::auth;
    } else if (same(levels[0], "SYS") && same(levels[1], "TEMP")) {
        read.code = ResponseCode::sys_temp;
    } else if (same(levels[0], "SYS") && same(levels[1], "PERM")) {
        read.code = ResponseCode::sys_perm;
    } else {
        read.code = ResponseCode::other;
    }
    return read;
}

const char* code_meaning(ResponseCode code)
{
    const Row* r = row(code);
    return r != nullptr ? r->meaning : "";
}

const char* code_heading(ResponseCode code)
{
    const Row* r = row(code);
    return r != nullptr ? r->heading : "";
}
