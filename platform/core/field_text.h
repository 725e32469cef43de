// What an entry field holds. Texts are UTF-8; a field counts characters, not bytes, but the
// program reads a field into a buffer of fixed size, so a field also takes no character that
// would no longer fit that buffer: what the field shows is always what the program gets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pm/types.h"

namespace pmcore {

// The most bytes of text a field holds: all that WinQueryWindowText hands over into the
// 80-byte buffers that field texts are read with.
inline constexpr std::size_t kFieldTextBytes = 79;

// Characters in `text`, each UTF-8 sequence counted once.
std::size_t utf8_characters(std::string_view text);

// The longest start of `text` that is whole characters and at most `max_bytes` bytes.
std::size_t whole_characters_within(std::string_view text, std::size_t max_bytes);

// Whether an entry field with this character limit (0: none) takes `text`.
bool field_takes(std::string_view text, ULONG char_limit);

// The longest start of `text` that such a field takes.
std::string fit_field(std::string_view text, ULONG char_limit);

} // namespace pmcore
