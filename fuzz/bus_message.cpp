// The D-Bus message reader, fed what a bus or a notification service could send: the size it
// reads from the fixed header is the model's; a message it takes has a valid signature, every
// field its type requires, and a body whose plain values read back to its end; and a call it
// takes whose body holds only strings and numbers is written again by the writer to a message
// that reads back the same.
//
// Input: the bytes of one message (or anything else).
#include "probe/bus_message.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"

namespace {

std::uint32_t word(std::string_view data, std::size_t at, bool big)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
    return big ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
               : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
}

// The size the fixed header states, read apart from the program's code: 0 for no message.
std::size_t model_size(std::string_view data)
{
    if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
        return 0;
    }
    const bool big = data[0] == 'B';
    const std::uint64_t body = word(data, 4, big);
    const std::uint64_t fields = word(data, 12, big);
    if (body > kBusMessageLimit || fields > kBusMessageLimit) {
        return 0;
    }
    const std::uint64_t total = (16 + fields + 7) / 8 * 8 + body;
    return total > kBusMessageLimit ? 0 : static_cast<std::size_t>(total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, std::size_t size)
{
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    const std::optional<std::size_t> stated = bus_message_size(data);
    if (size < 16) {
        FUZZ_CHECK(!stated.has_value(), "a size from fewer than 16 bytes");
        return 0;
    }
    FUZZ_CHECK(stated.has_value() && *stated == model_size(data), "size %zu, the model's %zu",
               stated.value_or(0), model_size(data));
    BusMessage m;
    std::string reason;
    const bool whole = *stated != 0 && *stated <= size;
    const bool taken = parse_bus_message(whole ? data.substr(0, *stated) : data, &m, &reason);
    if (!whole) {
        FUZZ_CHECK(!taken, "a message taken whose size is not there");
        return 0;
    }
    if (!taken) {
        FUZZ_CHECK(!reason.empty(), "refused without a reason");
        return 0;
    }
    FUZZ_CHECK(valid_bus_signature(m.signature), "an invalid signature taken: %s", m.signature.c_str());
    FUZZ_CHECK(m.serial != 0, "serial 0 taken");
    switch (m.type) {
    case BusType::call:
        FUZZ_CHECK(!m.path.empty() && !m.member.empty(), "a call without path or member");
        break;
    case BusType::signal:
        FUZZ_CHECK(!m.path.empty() && !m.member.empty() && !m.interface.empty(),
                   "a signal without its fields");
        break;
    case BusType::error:
        FUZZ_CHECK(!m.error_name.empty() && m.reply_serial != 0, "an error without its name or call");
        break;
    case BusType::reply:
        FUZZ_CHECK(m.reply_serial != 0, "a reply to no call");
        break;
    }
    FUZZ_CHECK(m.body.size() <= kBusMessageLimit, "a body beyond the limit");

    // A body of plain values reads to its end; a call of them is written back the same.
    if (m.signature.find_first_not_of("usi") != std::string::npos) {
        return 0;
    }
    BusReader r(m);
    BusCall again;
    again.path = m.path;
    again.interface = m.interface;
    again.member = m.member;
    again.destination = m.destination;
    for (const char type : m.signature) {
        if (type == 's') {
            std::string s;
            FUZZ_CHECK(r.str(&s), "a string of a taken body unread");
            FUZZ_CHECK(s.find('\0') == std::string::npos, "a zero byte in a string");
            again.body.str(s);
        } else {
            std::uint32_t v = 0;
            FUZZ_CHECK(type == 'i' || r.u32(&v), "a number of a taken body unread");
            if (type == 'i') {
                return 0; // the reader reads no 'i': nothing more to compare
            }
            again.body.u32(v);
        }
    }
    FUZZ_CHECK(r.at_end(), "values left after the signature's end");
    if (m.type != BusType::call || m.path.empty()) {
        return 0;
    }
    const std::string written = marshal_call(again, m.serial);
    BusMessage back;
    FUZZ_CHECK(parse_bus_message(written, &back, &reason), "a written call refused: %s", reason.c_str());
    FUZZ_CHECK(back.path == m.path && back.member == m.member && back.interface == m.interface &&
                   back.destination == m.destination && back.signature == m.signature &&
                   (m.big_endian || back.body == m.body),
               "a call written again reads back otherwise");
    return 0;
}
