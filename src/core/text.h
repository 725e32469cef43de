// Texts from outside (a server's line, a command's output, a file's value) as the program may
// show or store them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether c is a control character of ASCII (below 32, or DEL).
inline bool is_control(unsigned char c)
{
    return c < 32 || c == 127;
}

// The text as it may go to a terminal or a box: control characters (an escape sequence, say)
// shown as "?".
std::string printable(std::string text);

// Whether the text holds a control character of ASCII.
bool has_control(std::string_view text);

// Decodes the UTF-8 sequence at text[*at] into *point and moves *at past it; false, with *at
// unchanged, for a broken, cut, overlong or surrogate sequence or one beyond U+10FFFF.
bool next_utf8(std::string_view text, std::size_t* at, char32_t* point);

// Whether the whole text is valid UTF-8.
bool valid_utf8(std::string_view text);
