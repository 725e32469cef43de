/*
 * Finds where UTF-8 characters start, so that a text can be measured and cut by bytes and by
 * characters.
 */
#include "core/field_text.h"

namespace pmcore {
namespace {

bool continues_character(char byte)
{
    // Every byte of a UTF-8 character after its first has 10 as its top two bits.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::size_t utf8_characters(std::string_view text)
{
    std::size_t count = 0;
    for (char byte : text) {
        count += continues_character(byte) ? 0 : 1;
    }
    return count;
}

std::size_t whole_characters_within(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) {
        return text.size();
    }
    // text is longer than max_bytes here, so text[n] exists: it is the first byte left out.
    std::size_t n = max_bytes;
    // Never cut a character in half: a partial sequence at the cut goes too.
    while (n > 0 && continues_character(text[n])) {
        --n;
    }
    return n;
}

bool field_takes(std::string_view text, ULONG char_limit)
{
    return text.size() <= kFieldTextBytes && (char_limit == 0 || utf8_characters(text) <= char_limit);
}

std::string fit_field(std::string_view text, ULONG char_limit)
{
    std::size_t end = whole_characters_within(text, kFieldTextBytes);
    if (char_limit != 0) {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < end; ++i) {
            // True at the first byte of the character past the limit: with limit 2, "aéb" is cut
            // at i = 3.
            if (!continues_character(text[i]) && chars++ == char_limit) {
                end = i;
                break;
            }
        }
    }
    return std::string(text.substr(0, end));
}

} // namespace pmcore
