/*
 * Finds or replaces control characters, and checks UTF-8 one sequence at a time. valid_utf8 drives
 * next_utf8, which moves the position only on success, so the loop stops at the first bad
 * sequence.
 */
#include "core/text.h"

std::string printable(std::string text)
{
    for (char& c : text) {
        if (is_control(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    return text;
}

bool has_control(std::string_view text)
{
    for (const char c : text) {
        if (is_control(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

// *at must lie below text.size(): the first byte is read without a test.
bool next_utf8(std::string_view text, std::size_t* at, char32_t* point)
{
    const std::size_t i = *at;
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    char32_t p = 0;
    if (c < 0x80) {
        *point = c;
        *at = i + 1;
        return true;
    }
    // 0x80 to 0xbf only continue a sequence, and 0xc0 and 0xc1 could only begin overlong ones.
    if (c >= 0xc2 && c <= 0xdf) {
        more = 1;
        p = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        more = 2;
        p = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        more = 3;
        p = c & 0x07;
    } else {
        return false;
    }
    if (i + more >= text.size()) {
        return false;
    }
    for (std::size_t k = 1; k <= more; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) {
            return false;
        }
        // Six bits per byte: c3 a9 gives 3, then 0xc0 | 0x29 = 0xe9.
        p = (p << 6) | (next & 0x3f);
    }
    // Indexed by `more`: e0 80 80 decodes to 0, below 0x800, and is refused.
    constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    if (p < kShortest[more] || p > 0x10ffff || (p >= 0xd800 && p <= 0xdfff)) {
        return false;
    }
    *point = p;
    *at = i + more + 1;
    return true;
}

bool valid_utf8(std::string_view text)
{
    std::size_t at = 0;
    char32_t point = 0;
    while (at < text.size()) {
        if (!next_utf8(text, &at, &point)) {
            return false;
        }
    }
    return true;
}
