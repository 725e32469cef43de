// Helpers shared by the account tests: whole-file bytes, socket addresses, and
// comparisons that never print a password.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "account/settings_file.h"
#include "temp_folder.h"

namespace account_test {

using Bytes = std::vector<unsigned char>;

// The settings file's marker after the last character of a text.
inline constexpr unsigned char kEnd = 0xFF;

// A character of a text as the settings file stores it.
inline unsigned char x(char c)
{
    return static_cast<unsigned char>(static_cast<unsigned char>(c) ^ kScrambleMask);
}

inline Bytes concat(Bytes head, const Bytes& tail)
{
    head.reserve(head.size() + tail.size());
    std::copy(tail.begin(), tail.end(), std::back_inserter(head));
    return head;
}

// The texts of user "ab" and password "xyz" as the file stores them, pair by pair.
inline const Bytes kTextsAbXyz = {x('a'), x('x'), x('b'), x('y'), kEnd, x('z'), kEnd, kEnd};

inline std::optional<Bytes> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline sockaddr_in address(unsigned family, unsigned port_hi, unsigned port_lo, unsigned a, unsigned b,
                           unsigned c, unsigned d)
{
    const unsigned char raw[16] = {static_cast<unsigned char>(family & 0xFF),
                                   static_cast<unsigned char>(family >> 8),
                                   static_cast<unsigned char>(port_hi),
                                   static_cast<unsigned char>(port_lo),
                                   static_cast<unsigned char>(a),
                                   static_cast<unsigned char>(b),
                                   static_cast<unsigned char>(c),
                                   static_cast<unsigned char>(d)};
    sockaddr_in out{};
    out.sin_family = static_cast<sa_family_t>(raw[0] | (raw[1] << 8));
    std::memcpy(&out.sin_port, raw + 2, 2);
    std::memcpy(&out.sin_addr, raw + 4, 4);
    return out;
}

// The 16 bytes of a socket address as they lie in memory.
inline Bytes address_bytes(const sockaddr_in& a)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    return Bytes(p, p + sizeof a);
}

// Equality of two secrets: on failure it says where they part, never what they hold.
inline ::testing::AssertionResult same_secret(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << "secret differs at character " << at << " (lengths "
                                         << actual.size() << " and " << expected.size() << ")";
}

// File bytes compared in the open up to the texts; from offset 16 on (scrambled user name and
// password) only the offset of the first difference is told.
inline ::testing::AssertionResult same_file(const Bytes& actual, const Bytes& expected)
{
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    failure << "file has " << actual.size() << " bytes, expected " << expected.size() << ";";
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] == expected[i]) {
            continue;
        }
        failure << " first difference at offset " << i;
        if (i < 16) {
            failure << ": " << static_cast<int>(actual[i]) << " instead of " << static_cast<int>(expected[i]);
        }
        return failure;
    }
    return failure << " one is a prefix of the other";
}

} // namespace account_test
