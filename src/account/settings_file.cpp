#include "account/settings_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_replace.h"

namespace {

static_assert(sizeof(sockaddr_in) == 16, "the file holds the socket address as 16 bytes");

constexpr unsigned char kEndMarker = 0xFF;
constexpr std::size_t kAddressSize = 16;

// The 16 address bytes: family little-endian, then port and address as they are (network byte
// order), then the eight bytes of sin_zero.
void encode_address(const sockaddr_in& server, unsigned char* out)
{
    const auto family = static_cast<unsigned>(server.sin_family);
    out[0] = static_cast<unsigned char>(family & 0xFF);
    out[1] = static_cast<unsigned char>((family >> 8) & 0xFF);
    std::memcpy(out + 2, &server.sin_port, 2);
    std::memcpy(out + 4, &server.sin_addr, 4);
    std::memset(out + 8, 0, 8);
}

void decode_address(const unsigned char* in, sockaddr_in& server)
{
    server.sin_family = static_cast<sa_family_t>(in[0] | (in[1] << 8));
    std::memcpy(&server.sin_port, in + 2, 2);
    std::memcpy(&server.sin_addr, in + 4, 4);
    std::memcpy(server.sin_zero, in + 8, 8);
}

std::vector<unsigned char> encode(const sockaddr_in& server, const char* user, const char* pass)
{
    std::vector<unsigned char> bytes(kAddressSize);
    encode_address(server, bytes.data());
    const auto* u = reinterpret_cast<const unsigned char*>(user);
    const auto* p = reinterpret_cast<const unsigned char*>(pass);
    while (*u != 0 || *p != 0) {
        bytes.push_back(*u != 0 ? static_cast<unsigned char>(*u++ ^ kScrambleMask) : kEndMarker);
        bytes.push_back(*p != 0 ? static_cast<unsigned char>(*p++ ^ kScrambleMask) : kEndMarker);
    }
    bytes.push_back(kEndMarker);
    bytes.push_back(kEndMarker);
    return bytes;
}

// Stores one byte of a text at its write position. Positions stop at the buffer's last byte,
// which always keeps the terminating zero: a text past 79 characters keeps its first 79, and
// the other text goes on in step with the pairs.
void store(char (&text)[kTextSize], std::size_t& at, int byte)
{
    constexpr std::size_t last = kTextSize - 1;
    if (byte == kEndMarker) {
        if (at < last) {
            text[at] = 0;
        }
        return;
    }
    if (at < last) {
        text[at] = static_cast<char>(byte == 0 ? 0 : byte ^ kScrambleMask);
        ++at;
    }
}

} // namespace

std::uint16_t port_field(int port)
{
    return htons(static_cast<std::uint16_t>(static_cast<unsigned>(port) & 0xFFFFU));
}

bool settings_text_storable(const char* text)
{
    for (std::size_t i = 0; i < kTextSize; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return true;
        }
        if (c == kScrambleMask) {
            return false;
        }
    }
    return false;
}

SettingsWrite write_settings_file(const char* path, const sockaddr_in& server, const char* user,
                                  const char* pass)
{
    if (!settings_text_storable(user) || !settings_text_storable(pass)) {
        return SettingsWrite::unstorable;
    }
    // The file holds the password: readable by its owner only.
    const std::vector<unsigned char> bytes = encode(server, user, pass);
    return replace_file(path, bytes.data(), bytes.size(), S_IRUSR | S_IWUSR) ? SettingsWrite::written
                                                                             : SettingsWrite::failed;
}

bool read_settings_file(const char* path, sockaddr_in& server, char (&user)[kTextSize],
                        char (&pass)[kTextSize])
{
    // Only a plain file can be the settings file: a folder, a pipe or a device under its name
    // would hang the start or be read without end. Such a name counts as no file at all.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }

    unsigned char address[kAddressSize] = {};
    // A file shorter than the address leaves the rest of it zero, as an unset address is.
    [[maybe_unused]] const std::size_t got = std::fread(address, 1, sizeof address, file);
    server = {};
    decode_address(address, server);

    std::memset(user, 0, kTextSize);
    std::memset(pass, 0, kTextSize);
    std::size_t user_at = 0;
    std::size_t pass_at = 0;
    // Bytes alternate between the two texts, so a single byte left at the end is the user name's.
    for (bool for_user = true;; for_user = !for_user) {
        const int byte = std::getc(file);
        if (byte == EOF) {
            break;
        }
        if (for_user) {
            store(user, user_at, byte);
        } else {
            store(pass, pass_at, byte);
        }
    }
    std::fclose(file);
    return true;
}
