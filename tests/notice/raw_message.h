// D-Bus messages laid out by hand for the tests, in either byte order: what a bus or a service
// could send, right or wrong.
#pragma once

#include <cstdint>
#include <string>

#include "probe/bus_message.h"

namespace notice_test {

class RawMessage {
  public:
    explicit RawMessage(BusType type, bool big_endian = false) : big_(big_endian)
    {
        out_.push_back(big_ ? 'B' : 'l');
        out_.push_back(static_cast<char>(type));
        out_.push_back('\0');
        out_.push_back('\1');
        u32(0); // body length
        u32(7); // serial
        u32(0); // fields length
    }

    RawMessage& text_field(std::uint8_t code, char type, const std::string& value)
    {
        pad(8);
        out_.push_back(static_cast<char>(code));
        out_ += std::string("\1") + type + '\0';
        if (type == 'g') {
            out_.push_back(static_cast<char>(value.size()));
        } else {
            pad(4);
            u32(static_cast<std::uint32_t>(value.size()));
        }
        out_ += value;
        out_.push_back('\0');
        return *this;
    }

    RawMessage& u32_field(std::uint8_t code, std::uint32_t value)
    {
        pad(8);
        out_.push_back(static_cast<char>(code));
        out_ += std::string("\1u\0", 3);
        u32(value);
        return *this;
    }

    // The header ends; the body's bytes follow as given.
    std::string with_body(const std::string& body)
    {
        std::string m = out_;
        put(m, 12, static_cast<std::uint32_t>(m.size() - 16));
        m.append((8 - m.size() % 8) % 8, '\0');
        put(m, 4, static_cast<std::uint32_t>(body.size()));
        return m + body;
    }

    // A u32 in this message's byte order.
    std::string word(std::uint32_t v) const
    {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) {
            b[big_ ? 3 - i : i] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
        return b;
    }

  private:
    void pad(std::size_t n) { out_.append((n - out_.size() % n) % n, '\0'); }
    void u32(std::uint32_t v) { out_ += word(v); }
    void put(std::string& m, std::size_t at, std::uint32_t v) const { m.replace(at, 4, word(v)); }

    bool big_;
    std::string out_;
};

} // namespace notice_test
