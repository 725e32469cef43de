// The few D-Bus messages the desktop notice speaks, in D-Bus's wire format: method calls
// written in this machine's byte order, and whatever the bus or a notification service sends
// read back. Everything read comes from another process, so every length, offset, nesting and
// signature is checked against the bytes there are before it is used; a message that breaks
// one is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A message is refused beyond this size (the bus allows 128 MiB; nothing the desktop notice
// asks for comes near a few KiB).
inline constexpr std::size_t kBusMessageLimit = 64 * 1024;
// Containers inside containers: D-Bus's bound for arrays and for structs alike.
inline constexpr int kBusNestingLimit = 32;

enum class BusType : std::uint8_t { call = 1, reply = 2, error = 3, signal = 4 };

// The body of a message as it is written: values appended in the order of `signature`.
class BusBody {
  public:
    BusBody& u32(std::uint32_t v);
    BusBody& i32(std::int32_t v);
    BusBody& str(std::string_view s);                       // 's'
    BusBody& strings(const std::vector<std::string>& list); // 'as'
    // 'a{sv}' whose values are all strings
    BusBody& string_hints(const std::vector<std::pair<std::string, std::string>>& hints);

    const std::string& signature() const { return signature_; }
    const std::string& bytes() const { return bytes_; }

  private:
    void pad(std::size_t alignment);
    void put_u32(std::uint32_t v);
    void put_string(std::string_view s);

    std::string signature_;
    std::string bytes_; // laid out as if it began at offset 0, as the body does (8-aligned)
};

struct BusCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    BusBody body;
    bool no_reply = false; // the caller waits for no answer: the bus sends none
};

// The whole message for `call` with `serial` (not 0).
std::string marshal_call(const BusCall& call, std::uint32_t serial);

// A message read back: its header fields and its body, still in the sender's byte order.
struct BusMessage {
    BusType type = BusType::call;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t reply_serial = 0; // replies and errors
    std::string path, interface, member, error_name, destination, sender, signature;
    std::string body;
    bool big_endian = false;
};

// How many bytes the message at the start of `data` takes in all, from its fixed header (its
// first 16 bytes): nullopt while fewer than 16 are there; 0 when the header is no D-Bus
// message's or the message would be longer than kBusMessageLimit.
std::optional<std::size_t> bus_message_size(std::string_view data);

// Parses one whole message (exactly bus_message_size's bytes); false with the reason.
bool parse_bus_message(std::string_view data, BusMessage* message, std::string* reason);

// Reads a body's values in the order of its signature, each checked against the signature and
// the bytes there are. After the first failure every read fails.
class BusReader {
  public:
    explicit BusReader(const BusMessage& message);
    bool u32(std::uint32_t* v);
    bool str(std::string* s);                     // 's' (an 'o' or 'g' is no 's')
    bool strings(std::vector<std::string>* list); // 'as'
    bool ok() const { return ok_; }
    // Whether every value of the signature was read.
    bool at_end() const { return ok_ && next_ == signature_.size(); }

  private:
    bool expect(char type);
    bool take_u32(std::uint32_t* v);

    std::string_view body_;
    std::string_view signature_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
    bool big_endian_ = false;
    bool ok_ = true;
};

// Whether `signature` is a valid D-Bus signature (complete types, bounded nesting, at most 255
// bytes).
bool valid_bus_signature(std::string_view signature);
