// Bytes that hold a secret on their way to the server, and their base64 for SASL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

// One allocation of a size fixed beforehand (so that no growth leaves a copy behind), wiped when
// it goes.
class WipedText {
  public:
    explicit WipedText(std::size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}
    ~WipedText() { explicit_bzero(bytes_.get(), capacity_); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    void add(const char* text, std::size_t count)
    {
        count = std::min(count, capacity_ - size_);
        std::memcpy(bytes_.get() + size_, text, count);
        size_ += count;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(const std::string& text) { add(text.data(), text.size()); }
    void add(char c) { add(&c, 1); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void clear()
    {
        explicit_bzero(bytes_.get(), size_);
        size_ = 0;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

inline std::size_t base64_size(std::size_t count)
{
    return (count + 2) / 3 * 4;
}

// Appends the base64 of `in` (RFC 4648, with padding) to `out`.
inline void add_base64(WipedText& out, const WipedText& in)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t left = in.size() - i;
        const unsigned group =
            (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        char four[4] = {kDigits[(group >> 18) & 63], kDigits[(group >> 12) & 63],
                        left > 1 ? kDigits[(group >> 6) & 63] : '=', left > 2 ? kDigits[group & 63] : '='};
        out.add(four, 4);
        explicit_bzero(four, sizeof four);
    }
}
