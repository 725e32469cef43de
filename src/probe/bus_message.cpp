/*
 * Writes D-Bus method calls and reads D-Bus messages, both as plain byte strings. For sending,
 * BusBody appends each value together with its signature letter, and marshal_call puts the header
 * in front. For receiving, bus_message_size finds where a message ends, parse_bus_message checks
 * the header and walks the whole body against its signature, and BusReader then takes the values
 * out in signature order. Walker does the bounds, padding and byte order work for both reading
 * stages. Writing uses the machine's own byte order, while reading accepts either.
 */
#include "probe/bus_message.h"

#include <bit>
#include <cstring>

namespace {

// Stated in the first byte of each message written, which lets the numbers be copied from memory
// without swapping.
constexpr char kOwnOrder = std::endian::native == std::endian::little ? 'l' : 'B';
constexpr std::uint8_t kProtocolVersion = 1;
// Byte order, type, flags and version take one byte each; then come the body's length at 4, the
// serial at 8 and the fields' length at 12.
constexpr std::size_t kFixedHeader = 16;
// Variants inside variants: bounded with the containers, as D-Bus bounds them.
constexpr int kVariantLimit = 64;

// The values are the codes on the wire. They also index `seen` in parse_bus_message, whose ten
// entries have to cover the highest one.
enum Field : std::uint8_t {
    path = 1,
    interface = 2,
    member = 3,
    error_name = 4,
    reply_serial = 5,
    destination = 6,
    sender = 7,
    signature = 8,
    unix_fds = 9
};

// Rounds up to a multiple: 13 with alignment 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t round_up(std::size_t n, std::size_t alignment)
{
    return (n + alignment - 1) / alignment * alignment;
}

bool basic_type(char c)
{
    // strchr also finds the terminating zero of its string, so a zero character has to be ruled
    // out separately.
    return std::strchr("ybnqiuxtdsogh", c) != nullptr && c != '\0';
}

// One complete type at sig[*at]; advances past it. Depths count the containers it is in.
bool complete_type(std::string_view sig, std::size_t* at, int arrays, int structs)
{
    if (*at >= sig.size()) {
        return false;
    }
    const char c = sig[(*at)++];
    if (basic_type(c) || c == 'v') {
        return true;
    }
    if (c == 'a') {
        if (arrays + 1 > kBusNestingLimit || *at >= sig.size()) {
            return false;
        }
        // A dictionary entry is accepted only here, directly behind an 'a'; a '{' elsewhere ends
        // in the false at the bottom. Its key must be a basic type, followed by exactly one value
        // type. In "a{sv}" the key is 's', the recursion takes 'v', and '}' must follow. The entry
        // counts as one level of struct nesting.
        if (sig[*at] == '{') {
            ++*at;
            if (structs + 1 > kBusNestingLimit || *at >= sig.size() || !basic_type(sig[*at])) {
                return false;
            }
            ++*at;
            if (!complete_type(sig, at, arrays + 1, structs + 1)) {
                return false;
            }
            return *at < sig.size() && sig[(*at)++] == '}';
        }
        return complete_type(sig, at, arrays + 1, structs);
    }
    if (c == '(') {
        // An empty struct "()" is refused. That also means each struct value takes up at least one
        // byte, which the array loop in Walker::skip needs in order to advance.
        if (structs + 1 > kBusNestingLimit || *at >= sig.size() || sig[*at] == ')') {
            return false;
        }
        while (*at < sig.size() && sig[*at] != ')') {
            if (!complete_type(sig, at, arrays, structs + 1)) {
                return false;
            }
        }
        return *at < sig.size() && sig[(*at)++] == ')';
    }
    return false;
}

// For containers and strings this is the alignment of what comes first: 4 for the u32 length of
// 's', 'o' and 'a', but 1 for 'g' and 'v', which begin with a length byte.
std::size_t alignment_of(char c)
{
    switch (c) {
    case 'y':
    case 'g':
    case 'v':
        return 1;
    case 'n':
    case 'q':
        return 2;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
        return 8;
    default:
        return 4;
    }
}

// Walks values of a message whose positions count from the message's start (the body starts
// 8-aligned, so positions inside it keep their alignment). Never reads outside `data`.
class Walker {
  public:
    Walker(std::string_view data, bool big_endian) : data_(data), big_endian_(big_endian) {}

    // Must not exceed the size of data_: bytes() subtracts it from that size, unsigned. Code that
    // sets it from outside has to keep to this.
    std::size_t at = 0;

    // Moves to the next multiple of the alignment and insists that the skipped bytes are zero, so
    // nothing can hide in the padding.
    bool align(std::size_t alignment)
    {
        const std::size_t to = round_up(at, alignment);
        if (to > data_.size()) {
            return false;
        }
        for (; at < to; ++at) {
            if (data_[at] != '\0') {
                return false;
            }
        }
        return true;
    }

    bool bytes(std::size_t n, std::string_view* out)
    {
        // Compared by subtraction, since at + n could wrap for a huge n.
        if (n > data_.size() - at) {
            return false;
        }
        *out = data_.substr(at, n);
        at += n;
        return true;
    }

    bool u32(std::uint32_t* v)
    {
        std::string_view b;
        if (!align(4) || !bytes(4, &b)) {
            return false;
        }
        std::uint32_t x;
        // Copied rather than read through a cast pointer, because the view's memory need not be
        // aligned for a 32-bit number.
        std::memcpy(&x, b.data(), 4);
        const bool swap = big_endian_ != (std::endian::native == std::endian::big);
        *v = swap ? __builtin_bswap32(x) : x;
        return true;
    }

    bool u8(std::uint8_t* v)
    {
        std::string_view b;
        if (!bytes(1, &b)) {
            return false;
        }
        *v = static_cast<std::uint8_t>(b[0]);
        return true;
    }

    // A string of 's' or 'o' (length as u32) or of 'g' (length as a byte), with its zero byte.
    bool text(char type, std::string* out)
    {
        std::uint32_t length = 0;
        if (type == 'g') {
            std::uint8_t n = 0;
            if (!u8(&n)) {
                return false;
            }
            length = n;
        } else if (!u32(&length)) {
            return false;
        }
        std::string_view b;
        std::string_view end;
        // The order matters: end[0] may be looked at only once bytes() has delivered that byte. A
        // zero inside the text is refused as well, so the stated length and the terminator agree.
        if (length > data_.size() || !bytes(length, &b) || !bytes(1, &end) || end[0] != '\0' ||
            b.find('\0') != std::string_view::npos) {
            return false;
        }
        if (type == 'o' && (b.empty() || b[0] != '/')) {
            return false;
        }
        if (type == 'g' && !valid_bus_signature(b)) {
            return false;
        }
        // skip passes null: the value is then checked in full but not stored.
        if (out != nullptr) {
            out->assign(b);
        }
        return true;
    }

    // Skips one value of the complete type at sig[*next] (checked already); advances *next.
    bool skip(std::string_view sig, std::size_t* next, int variants)
    {
        const char c = sig[(*next)++];
        switch (c) {
        case 'y': {
            std::string_view b;
            return bytes(1, &b);
        }
        case 'n':
        case 'q': {
            std::string_view b;
            return align(2) && bytes(2, &b);
        }
        case 'b': {
            std::uint32_t v = 0;
            // A boolean takes four bytes, and only 0 and 1 are valid.
            return u32(&v) && v <= 1;
        }
        case 'i':
        case 'u':
        case 'h': {
            std::uint32_t v = 0;
            return u32(&v);
        }
        case 'x':
        case 't':
        case 'd': {
            std::string_view b;
            return align(8) && bytes(8, &b);
        }
        case 's':
        case 'o':
        case 'g':
            return text(c, nullptr);
        case 'v': {
            std::string inner;
            // A variant carries its own signature, and complete_type counts its nesting from zero
            // for each one. The count of variants is therefore handed down through arrays and
            // structs to bound their depth as a whole.
            if (variants + 1 > kVariantLimit || !text('g', &inner)) {
                return false;
            }
            std::size_t i = 0;
            // Exactly one complete type is allowed: both an empty signature and "ss" are refused.
            if (!complete_type(inner, &i, 0, 0) || i != inner.size()) {
                return false;
            }
            i = 0;
            return skip(inner, &i, variants + 1);
        }
        case 'a': {
            std::uint32_t length = 0;
            if (!u32(&length) || length > kBusMessageLimit) {
                return false;
            }
            const std::size_t element = *next;
            // The padding before the first element is not part of the array's length, so it is
            // passed before `end` is computed. It is required for an empty array too: an "a{sv}"
            // of length 0 is still aligned to 8.
            if (!align(alignment_of(sig[element]))) {
                return false;
            }
            if (length > data_.size() - at) {
                return false;
            }
            const std::size_t end = at + length;
            // Where the array's type ends in the signature (from its 'a', checked before).
            std::size_t after = element - 1;
            complete_type(sig, &after, 0, 0);
            // Each element is read with the same piece of signature, so `e` starts again at
            // `element`. The last one must finish exactly on `end`; one that runs over it leaves
            // the loop but fails the comparison below.
            while (at < end) {
                std::size_t e = element;
                if (sig[e] == '{') {
                    ++e;
                    if (!align(8) || !skip(sig, &e, variants) || !skip(sig, &e, variants)) {
                        return false;
                    }
                } else if (!skip(sig, &e, variants)) {
                    return false;
                }
            }
            *next = after;
            return at == end;
        }
        case '(': {
            if (!align(8)) {
                return false;
            }
            // The signature was checked before, so the closing bracket is there and the loop
            // cannot run off its end.
            while (sig[*next] != ')') {
                if (!skip(sig, next, variants)) {
                    return false;
                }
            }
            ++*next;
            return true;
        }
        default:
            return false;
        }
    }

  private:
    std::string_view data_;
    bool big_endian_;
};

// The one type a known field may have; zero marks a code not known here, which parse_bus_message
// skips instead of refusing.
char field_type(std::uint8_t code)
{
    switch (code) {
    case Field::path:
        return 'o';
    case Field::interface:
    case Field::member:
    case Field::error_name:
    case Field::destination:
    case Field::sender:
        return 's';
    case Field::reply_serial:
    case Field::unix_fds:
        return 'u';
    case Field::signature:
        return 'g';
    default:
        return '\0';
    }
}

// Appends at the end in the machine's byte order and adds no padding: callers align first where
// the position is not already a multiple of 4.
void put_u32_at(std::string& out, std::uint32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// Alignment counts from the start of the string. For a body built on its own this still holds in
// the message, since marshal_call places it on a multiple of 8.
void pad_to(std::string& out, std::size_t alignment)
{
    out.append(round_up(out.size(), alignment) - out.size(), '\0');
}

// A field is a struct of its code and a variant, hence the alignment to 8 and the one-letter
// signature with its length and zero byte. The path "/a" takes 4 bytes up to there, 4 for the
// length 2, then 3 for the text and its zero: 11 in all. The value is written as text, so the
// number fields cannot be written with this.
void put_field(std::string& out, Field code, char type, std::string_view value)
{
    pad_to(out, 8);
    out.push_back(static_cast<char>(code));
    out.push_back('\1');
    out.push_back(type);
    out.push_back('\0');
    if (type == 'g') {
        out.push_back(static_cast<char>(value.size()));
    } else {
        pad_to(out, 4);
        put_u32_at(out, static_cast<std::uint32_t>(value.size()));
    }
    out.append(value);
    out.push_back('\0');
}

} // namespace

bool valid_bus_signature(std::string_view signature)
{
    // A signature's length travels in a single byte. An empty signature passes, as that of a
    // message without a body.
    if (signature.size() > 255) {
        return false;
    }
    std::size_t at = 0;
    while (at < signature.size()) {
        if (!complete_type(signature, &at, 0, 0)) {
            return false;
        }
    }
    return true;
}

void BusBody::pad(std::size_t alignment)
{
    pad_to(bytes_, alignment);
}

void BusBody::put_u32(std::uint32_t v)
{
    pad(4);
    put_u32_at(bytes_, v);
}

// The length leaves out the zero byte: "abc" is written as 3, then four bytes.
void BusBody::put_string(std::string_view s)
{
    put_u32(static_cast<std::uint32_t>(s.size()));
    bytes_.append(s);
    bytes_.push_back('\0');
}

BusBody& BusBody::u32(std::uint32_t v)
{
    signature_ += 'u';
    put_u32(v);
    return *this;
}

BusBody& BusBody::i32(std::int32_t v)
{
    signature_ += 'i';
    put_u32(static_cast<std::uint32_t>(v));
    return *this;
}

BusBody& BusBody::str(std::string_view s)
{
    signature_ += 's';
    put_string(s);
    return *this;
}

BusBody& BusBody::strings(const std::vector<std::string>& list)
{
    signature_ += "as";
    pad(4);
    // Remembered as an offset, not a pointer, because appending the elements may move the buffer.
    // The length is filled in once they are written: for "a" and "bc" it is 6 bytes, 2 of padding
    // and 7 more, so 15.
    const std::size_t length_at = bytes_.size();
    put_u32_at(bytes_, 0);
    const std::size_t start = bytes_.size();
    for (const std::string& s : list) {
        put_string(s);
    }
    const auto length = static_cast<std::uint32_t>(bytes_.size() - start);
    std::memcpy(bytes_.data() + length_at, &length, 4);
    return *this;
}

BusBody& BusBody::string_hints(const std::vector<std::pair<std::string, std::string>>& hints)
{
    signature_ += "a{sv}";
    pad(4);
    const std::size_t length_at = bytes_.size();
    put_u32_at(bytes_, 0);
    // The entries' padding is there even for none, and is not part of the length.
    pad(8);
    const std::size_t start = bytes_.size();
    for (const auto& [key, value] : hints) {
        pad(8);
        put_string(key);
        // Each value is a variant, so its own signature "s" goes before it as length, letter and
        // zero byte. A single hint "a" to "b" has 6 bytes of key, 3 of signature, 3 of padding and
        // 6 of value: a length of 18.
        bytes_.push_back('\1');
        bytes_.push_back('s');
        bytes_.push_back('\0');
        put_string(value);
    }
    const auto length = static_cast<std::uint32_t>(bytes_.size() - start);
    std::memcpy(bytes_.data() + length_at, &length, 4);
    return *this;
}

// The serial is written as given; it must not be 0, which parse_bus_message refuses in a message.
// An empty interface, destination or signature is left out as a field instead of being sent empty.
std::string marshal_call(const BusCall& call, std::uint32_t serial)
{
    std::string out;
    out.push_back(kOwnOrder);
    out.push_back(static_cast<char>(BusType::call));
    out.push_back(call.no_reply ? '\1' : '\0');
    out.push_back(static_cast<char>(kProtocolVersion));
    put_u32_at(out, static_cast<std::uint32_t>(call.body.bytes().size()));
    put_u32_at(out, serial);
    put_u32_at(out, 0); // the fields' length, set below
    put_field(out, Field::path, 'o', call.path);
    if (!call.interface.empty()) {
        put_field(out, Field::interface, 's', call.interface);
    }
    put_field(out, Field::member, 's', call.member);
    if (!call.destination.empty()) {
        put_field(out, Field::destination, 's', call.destination);
    }
    if (!call.body.signature().empty()) {
        put_field(out, Field::signature, 'g', call.body.signature());
    }
    // Taken before the padding below, which belongs to the header but is not counted in the
    // fields' length.
    const auto fields = static_cast<std::uint32_t>(out.size() - kFixedHeader);
    std::memcpy(out.data() + 12, &fields, 4);
    pad_to(out, 8);
    out += call.body.bytes();
    return out;
}

// Three outcomes: no value means that more bytes are needed, 0 that this cannot be an acceptable
// message, and any other number is its full size, which may exceed what has arrived so far.
std::optional<std::size_t> bus_message_size(std::string_view data)
{
    if (data.size() < kFixedHeader) {
        return std::nullopt;
    }
    if ((data[0] != 'l' && data[0] != 'B') || data[3] != static_cast<char>(kProtocolVersion)) {
        return 0;
    }
    Walker w(data.substr(0, kFixedHeader), data[0] == 'B');
    std::uint32_t body = 0;
    std::uint32_t serial = 0;
    std::uint32_t fields = 0;
    // These reads cannot fail: 16 bytes are present, and the positions 4, 8 and 12 are aligned.
    w.at = 4;
    w.u32(&body);
    w.u32(&serial);
    w.u32(&fields);
    if (body > kBusMessageLimit || fields > kBusMessageLimit) {
        return 0;
    }
    // The padding between fields and body counts too: 109 bytes of fields end at 125, the body
    // starts at 128, and a body of 10 makes 138.
    const std::size_t total = round_up(kFixedHeader + fields, 8) + body;
    return total > kBusMessageLimit ? 0 : total;
}

// Takes exactly one whole message, without bytes of a following one. After a false, `reason` is
// set and `m` may be partly filled, so it should not be used.
bool parse_bus_message(std::string_view data, BusMessage* m, std::string* reason)
{
    const std::optional<std::size_t> size = bus_message_size(data);
    if (!size || *size == 0 || *size != data.size()) {
        *reason = "no D-Bus message of its stated size";
        return false;
    }
    *m = BusMessage{};
    m->big_endian = data[0] == 'B';
    const auto type = static_cast<std::uint8_t>(data[1]);
    if (type < 1 || type > 4) {
        *reason = "message of unknown type " + std::to_string(type);
        return false;
    }
    m->type = static_cast<BusType>(type);
    m->flags = static_cast<std::uint8_t>(data[2]);
    Walker w(data, m->big_endian);
    std::uint32_t body = 0;
    std::uint32_t fields = 0;
    w.at = 4;
    w.u32(&body);
    w.u32(&m->serial);
    w.u32(&fields);
    if (m->serial == 0) {
        *reason = "serial 0";
        return false;
    }
    const std::size_t fields_end = kFixedHeader + fields;
    bool have_signature = false;
    bool seen[10] = {};
    // This walker ends with the fields, so a field with a false length cannot reach into the body.
    // The view still starts at the message's first byte, which keeps the alignment right.
    Walker f(data.substr(0, fields_end), m->big_endian);
    f.at = kFixedHeader;
    while (f.at < fields_end) {
        std::uint8_t code = 0;
        std::string sig;
        if (!f.align(8) || !f.u8(&code) || !f.text('g', &sig)) {
            *reason = "header field cut short";
            return false;
        }
        const char expected = field_type(code);
        if (expected == '\0') {
            // Unknown fields are skipped, as D-Bus asks of a reader, whatever their type.
            std::size_t i = 0;
            // The comma expression sets `i` back to 0 between the two uses: complete_type has
            // moved it to the end of the signature, and skip has to start at its beginning.
            if (!complete_type(sig, &i, 0, 0) || i != sig.size() || (i = 0, !f.skip(sig, &i, 0))) {
                *reason = "unknown header field " + std::to_string(code) + " malformed";
                return false;
            }
            continue;
        }
        // `code` is a known one by now, from 1 to 9, so it is a valid index into `seen`.
        if (sig.size() != 1 || sig[0] != expected || seen[code]) {
            *reason = "header field " + std::to_string(code) + " of the wrong type or repeated";
            return false;
        }
        seen[code] = true;
        bool read = true;
        switch (code) {
        case Field::path:
            read = f.text('o', &m->path);
            break;
        // A name of the bus's is never empty: an empty one would pass for a field not sent.
        case Field::interface:
            read = f.text('s', &m->interface) && !m->interface.empty();
            break;
        case Field::member:
            read = f.text('s', &m->member) && !m->member.empty();
            break;
        case Field::error_name:
            read = f.text('s', &m->error_name) && !m->error_name.empty();
            break;
        case Field::destination:
            read = f.text('s', &m->destination);
            break;
        case Field::sender:
            read = f.text('s', &m->sender);
            break;
        case Field::signature:
            read = f.text('g', &m->signature);
            have_signature = true;
            break;
        case Field::reply_serial:
            read = f.u32(&m->reply_serial);
            break;
        case Field::unix_fds: {
            std::uint32_t fds = 0;
            read = f.u32(&fds) && fds == 0; // none were asked for
            break;
        }
        default:
            break;
        }
        if (!read) {
            *reason = "header field " + std::to_string(code) + " malformed";
            return false;
        }
    }
    if (f.at != fields_end) {
        *reason = "header fields overrun their length";
        return false;
    }
    w.at = fields_end;
    if (!w.align(8)) {
        *reason = "header padding not zero";
        return false;
    }
    m->body.assign(data.substr(w.at));
    if (!have_signature && body != 0) {
        *reason = "a body without a signature";
        return false;
    }
    // Which fields must be there depends on the message type. For the reply serial, 0 counts as
    // missing, since no message has that serial.
    const bool complete = [&] {
        switch (m->type) {
        case BusType::call:
            return seen[Field::path] && seen[Field::member];
        case BusType::reply:
            return m->reply_serial != 0;
        case BusType::error:
            return m->reply_serial != 0 && seen[Field::error_name];
        case BusType::signal:
            return seen[Field::path] && seen[Field::interface] && seen[Field::member];
        }
        return false;
    }();
    if (!complete) {
        *reason = "a required header field is missing";
        return false;
    }
    // The body is walked whole now, so that a reader of its values meets only what its
    // signature says.
    Walker b(data, m->big_endian);
    // Walks the whole message from the body's start, not the copied body; as that start is a
    // multiple of 8, both give the same alignment. Each round takes one complete type off the
    // signature.
    b.at = w.at;
    for (std::size_t next = 0; next < m->signature.size();) {
        if (!b.skip(m->signature, &next, 0)) {
            *reason = "body does not match its signature " + m->signature;
            return false;
        }
    }
    if (b.at != data.size()) {
        *reason = "body longer than its signature";
        return false;
    }
    return true;
}

BusReader::BusReader(const BusMessage& message)
    : body_(message.body), signature_(message.signature), big_endian_(message.big_endian)
{
}

// Moves on in the signature only if the next value has this type. A mismatch clears ok_, and with
// it each later read fails as well, so a caller may chain reads and test the last.
bool BusReader::expect(char type)
{
    if (!ok_ || next_ >= signature_.size() || signature_[next_] != type) {
        ok_ = false;
        return false;
    }
    ++next_;
    return true;
}

bool BusReader::take_u32(std::uint32_t* v)
{
    // A Walker lives for one read only; at_ carries the position in the body from one to the next.
    Walker w(body_, big_endian_);
    w.at = at_;
    ok_ = w.u32(v);
    at_ = w.at;
    return ok_;
}

bool BusReader::u32(std::uint32_t* v)
{
    return expect('u') && take_u32(v);
}

bool BusReader::strings(std::vector<std::string>* list)
{
    if (!ok_ || next_ + 1 >= signature_.size() || signature_[next_] != 'a' || signature_[next_ + 1] != 's') {
        ok_ = false;
        return false;
    }
    next_ += 2;
    Walker w(body_, big_endian_);
    w.at = at_;
    std::uint32_t length = 0;
    // The length is checked against what is left before the loop relies on `end`; if this fails,
    // ok_ keeps the loop from running.
    ok_ = w.u32(&length) && length <= body_.size() - w.at;
    const std::size_t end = w.at + length;
    list->clear();
    while (ok_ && w.at < end) {
        std::string s;
        // A string that fails is still appended before the loop stops, so the list counts only
        // when the method returns true.
        ok_ = w.text('s', &s);
        list->push_back(std::move(s));
    }
    ok_ = ok_ && w.at == end;
    at_ = w.at;
    return ok_;
}

bool BusReader::str(std::string* s)
{
    if (!expect('s')) {
        return false;
    }
    Walker w(body_, big_endian_);
    w.at = at_;
    ok_ = w.text('s', s);
    at_ = w.at;
    return ok_;
}
