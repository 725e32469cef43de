// The settings file: the server's socket address, then user name and password interleaved and
// scrambled, one pair of bytes per character position, closed by the pair 0xFF 0xFF.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// The file's name, opened in the current directory.
inline constexpr const char* kSettingsFile = "yotra33.ini";

// Each character is stored XOR this mask. Two codes cannot pass through the file: the mask
// itself (stored as 0, which reads back as the end of the text) and its inverse (stored as the
// end marker 0xFF). With 0xFF those two codes are 0xFF, which never occurs in UTF-8, and 0x00,
// which cannot be part of a zero-terminated text; so no text typed into an entry field is hit.
inline constexpr unsigned char kScrambleMask = 0xFF;

// The text buffers the file is read into; they hold at most 79 characters.
inline constexpr std::size_t kTextSize = 80;

enum class SettingsWrite {
    written,    // the file holds the account
    unstorable, // a text would not read back as it is (see settings_text_storable): nothing written
    failed,     // the file could not be written; an existing file is left as it was
};

// The port field of the socket address for the port the user entered: its low 16 bits (any
// int is taken modulo 65536), in network byte order.
std::uint16_t port_field(int port);

// True when text reads back from the file unchanged: at most 79 characters, none of them the
// scramble mask (0xFF).
bool settings_text_storable(const char* text);

// Writes the account to path: 16 address bytes, the text pairs and the closing pair. The file is
// created readable and writable by its owner only, and replaces an existing one only once it is
// complete on disk, so a failure never leaves a short or empty file behind.
SettingsWrite write_settings_file(const char* path, const sockaddr_in& server, const char* user,
                                  const char* pass);

// Reads path into server, user and pass (all cleared first). A short or damaged file is used as
// far as it goes: missing address bytes stay zero, a text ends where its bytes stop, and a text
// longer than 79 characters keeps its first 79. False when the file cannot be opened.
bool read_settings_file(const char* path, sockaddr_in& server, char (&user)[kTextSize],
                        char (&pass)[kTextSize]);
