// The D-Bus messages of the desktop notice: what is written reads back as written, and what
// another process sends is refused whole when any length, offset, alignment, type or nesting
// breaks the rules, before a value of it is used.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "probe/bus_message.h"
#include "raw_message.h"

namespace {

using notice_test::RawMessage;

// A reply to call 3 carrying the id 42, as a notification service answers Notify.
std::string notify_reply(bool big_endian = false)
{
    // The numbers are D-Bus header field codes: 5 is the reply serial, 8 the body's signature, 7
    // the sender. The signature "u" has to match the single word of the body, and word() is asked
    // of the same RawMessage so that the body follows its byte order.
    RawMessage m(BusType::reply, big_endian);
    m.u32_field(5, 3).text_field(8, 'g', "u").text_field(7, 's', ":1.0");
    return m.with_body(m.word(42));
}

// Callers that only want the verdict leave out the message and the reason; a local message then
// takes the result. The reason is handed over on success as well, replacing what the caller's
// string held.
bool parses(const std::string& bytes, BusMessage* m = nullptr, std::string* why = nullptr)
{
    BusMessage local;
    std::string reason;
    const bool ok = parse_bus_message(bytes, m != nullptr ? m : &local, &reason);
    if (why != nullptr) {
        *why = reason;
    }
    return ok;
}

TEST(BusMessage, ACallReadsBackAsWritten)
{
    // The body is written in the order of Notify's arguments, and each call adds its type to the
    // signature checked below: s, u, three times s, as, a{sv}, i. Changing a call here means
    // changing that signature and the reads after it.
    BusCall call;
    call.destination = "org.freedesktop.Notifications";
    call.path = "/org/freedesktop/Notifications";
    call.interface = "org.freedesktop.Notifications";
    call.member = "Notify";
    call.body.str("Yotra")
        .u32(9)
        .str("")
        .str("5 mails")
        .str("alice@mail.example.org")
        .strings({"default", "open"})
        .string_hints({{"category", "email.arrived"}})
        .i32(-1);
    const std::string bytes = marshal_call(call, 12);
    // The size worked out from the header must be the whole message, since a receiver uses it to
    // tell where one message ends.
    ASSERT_EQ(bus_message_size(bytes), bytes.size());

    BusMessage m;
    std::string why;
    ASSERT_TRUE(parses(bytes, &m, &why)) << why;
    EXPECT_EQ(m.type, BusType::call);
    EXPECT_EQ(m.serial, 12u);
    EXPECT_EQ(m.destination, call.destination);
    EXPECT_EQ(m.path, call.path);
    EXPECT_EQ(m.interface, call.interface);
    EXPECT_EQ(m.member, "Notify");
    EXPECT_EQ(m.signature, "susssasa{sv}i");
    BusReader r(m);
    std::string app, icon, summary, body;
    std::uint32_t replaces = 0;
    ASSERT_TRUE(r.str(&app) && r.u32(&replaces) && r.str(&icon) && r.str(&summary) && r.str(&body));
    EXPECT_EQ(app, "Yotra");
    EXPECT_EQ(replaces, 9u);
    EXPECT_EQ(icon, "");
    EXPECT_EQ(summary, "5 mails");
    EXPECT_EQ(body, "alice@mail.example.org");
    std::vector<std::string> actions;
    ASSERT_TRUE(r.strings(&actions));
    EXPECT_EQ(actions, (std::vector<std::string>{"default", "open"}));
    // The reader reads strings, numbers and lists of strings: the dictionary is where it stops.
    std::string more;
    // The reader now stands at a{sv}, so a string does not fit. The failure sticks, which is why
    // ok() is false afterwards.
    EXPECT_FALSE(r.str(&more));
    EXPECT_FALSE(r.ok());
}

// The hints' entries are padded to 8 even when there are none, and that padding is not part of
// the array's length: a bus that checks (dbus-daemon does) refuses the message otherwise.
TEST(BusMessage, AnEmptyDictionaryIsPaddedToItsEntries)
{
    BusCall call;
    call.path = "/a";
    call.member = "M";
    // Here the entries' offset is already a multiple of 8, so no padding is due and the body ends
    // right after the length.
    call.body.u32(1).string_hints({});
    // u32 at 0, the array's length at 4, its entries would start at 8.
    ASSERT_EQ(call.body.bytes().size(), 8u);
    EXPECT_EQ(call.body.bytes().substr(4), std::string(4, '\0'));

    BusCall odd;
    odd.path = "/a";
    odd.member = "M";
    // The opposite case: the length takes bytes 0 to 3, the next offset is 4, and four zero bytes
    // are needed to reach 8.
    odd.body.string_hints({});
    ASSERT_EQ(odd.body.bytes().size(), 8u) << "length, then the padding to the first entry";
    BusMessage m;
    std::string why;
    ASSERT_TRUE(parses(marshal_call(odd, 1), &m, &why)) << why;
}

TEST(BusMessage, RepliesAreReadInEitherByteOrder)
{
    // The same word 42 is 2a 00 00 00 in one order and 00 00 00 2a in the other, so a reader that
    // ignored the byte order mark would get a wrong id, reply serial and lengths.
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        BusMessage m;
        std::string why;
        ASSERT_TRUE(parses(notify_reply(big), &m, &why)) << why;
        EXPECT_EQ(m.type, BusType::reply);
        EXPECT_EQ(m.reply_serial, 3u);
        EXPECT_EQ(m.sender, ":1.0");
        std::uint32_t id = 0;
        BusReader r(m);
        ASSERT_TRUE(r.u32(&id));
        EXPECT_EQ(id, 42u);
        EXPECT_TRUE(r.at_end());
    }
}

TEST(BusMessage, AnErrorCarriesItsName)
{
    RawMessage m(BusType::error);
    m.text_field(4, 's', "org.freedesktop.DBus.Error.ServiceUnknown").u32_field(5, 2).text_field(8, 'g', "s");
    // These bytes go into the message ready-made, so their byte order has to be the one the
    // RawMessage states.
    BusBody text;
    text.str("The name is not activatable");
    BusMessage read;
    std::string why;
    ASSERT_TRUE(parses(m.with_body(text.bytes()), &read, &why)) << why;
    EXPECT_EQ(read.type, BusType::error);
    EXPECT_EQ(read.error_name, "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_EQ(read.reply_serial, 2u);
}

// Fields the reader does not know are skipped whatever they hold, as D-Bus asks of a reader.
TEST(BusMessage, UnknownHeaderFieldsAreSkipped)
{
    // The unknown field 200 stands in front of the signature. If it were skipped by a wrong
    // length, the signature after it would be lost and the body could not be read.
    RawMessage m(BusType::signal);
    m.text_field(1, 'o', "/org/freedesktop/Notifications")
        .text_field(2, 's', "org.freedesktop.Notifications")
        .text_field(3, 's', "ActionInvoked")
        .text_field(200, 's', "something new")
        .text_field(8, 'g', "us");
    BusBody body;
    body.u32(5).str("default");
    BusMessage read;
    std::string why;
    ASSERT_TRUE(parses(m.with_body(body.bytes()), &read, &why)) << why;
    EXPECT_EQ(read.member, "ActionInvoked");
    BusReader r(read);
    std::uint32_t id = 0;
    std::string key;
    EXPECT_TRUE(r.u32(&id) && r.str(&key) && r.at_end());
    EXPECT_EQ(key, "default");
}

// Every prefix of a message is no message: the size it states is never met.
TEST(BusMessage, ATruncatedMessageIsRefusedAtEveryLength)
{
    const std::string whole = notify_reply();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const std::string cut = whole.substr(0, n);
        EXPECT_FALSE(parses(cut)) << "cut to " << n;
        // The fixed header is 12 bytes, and the length of the header fields takes the next 4.
        // Below 16 bytes the size is therefore unknown (no value); from 16 on it is the full size,
        // although the rest has not arrived.
        if (n < 16) {
            EXPECT_FALSE(bus_message_size(cut).has_value()) << n;
        } else {
            EXPECT_EQ(bus_message_size(cut), whole.size()) << n;
        }
    }
    EXPECT_FALSE(parses(whole + "x")) << "a byte beyond its size";
}

// The name is more than a label: TheSizeIsJudgedFromTheFixedHeader picks its cases by the words
// "size limit" and by two exact names, so renaming a case can drop it from that test.
struct Broken {
    const char* name;
    std::string bytes;
};

// Each a sound reply but for one fault.
std::vector<Broken> broken_messages()
{
    std::vector<Broken> cases;
    const std::string good = notify_reply();
    // Changes one byte in a copy of the good reply. The offsets used are in the fixed header: 0 is
    // the byte order, 1 the message type, 3 the protocol version; the serial fills bytes 8 to 11.
    auto with = [&](std::size_t at, char byte) {
        std::string b = good;
        b[at] = byte;
        return b;
    };
    cases.push_back({"byte order mark", with(0, 'x')});
    cases.push_back({"protocol version", with(3, '\2')});
    cases.push_back({"message type", with(1, '\5')});
    cases.push_back({"serial 0", [&] {
                         std::string b = good;
                         b.replace(8, 4, std::string(4, '\0'));
                         return b;
                     }()});
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3);
        cases.push_back({"a body without a signature", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::reply);
        m.text_field(5, 's', "3").text_field(8, 'g', "u");
        cases.push_back({"reply serial of the wrong type", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::reply);
        // Both fields carry the same value, so the repetition itself is the fault, not a
        // contradiction.
        m.u32_field(5, 3).u32_field(5, 3).text_field(8, 'g', "u");
        cases.push_back({"a field given twice", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::reply);
        m.text_field(8, 'g', "u");
        cases.push_back({"a reply without its reply serial", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::reply);
        // Serial 0 is not valid in D-Bus, so no call can have been sent that this would answer.
        m.u32_field(5, 0).text_field(8, 'g', "u");
        cases.push_back({"a reply to serial 0", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::signal);
        // A signal needs path (1), interface (2) and member (3). This case leaves one out, the
        // next two keep all three but empty one of them.
        m.text_field(1, 'o', "/a").text_field(3, 's', "M");
        cases.push_back({"a signal without its interface", m.with_body("")});
    }
    {
        RawMessage m(BusType::signal);
        m.text_field(1, 'o', "/a").text_field(2, 's', "i.f").text_field(3, 's', "");
        cases.push_back({"a signal whose member is empty", m.with_body("")});
    }
    {
        RawMessage m(BusType::signal);
        m.text_field(1, 'o', "/a").text_field(2, 's', "").text_field(3, 's', "M");
        cases.push_back({"a signal whose interface is empty", m.with_body("")});
    }
    {
        RawMessage m(BusType::error);
        m.text_field(4, 's', "").u32_field(5, 1);
        cases.push_back({"an error whose name is empty", m.with_body("")});
    }
    {
        RawMessage m(BusType::signal);
        m.text_field(1, 'o', "a").text_field(2, 's', "i.f").text_field(3, 's', "M");
        cases.push_back({"an object path without its slash", m.with_body("")});
    }
    {
        RawMessage m(BusType::reply);
        // Field 9 states how many file descriptors come with the message.
        m.u32_field(5, 3).u32_field(9, 1).text_field(8, 'g', "u");
        cases.push_back({"a descriptor that was not asked for", m.with_body(m.word(1))});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "u");
        // "u" takes exactly 4 bytes: the first body has 8, the second only 2.
        cases.push_back({"a body longer than its signature", m.with_body(m.word(1) + m.word(2))});
        cases.push_back({"a body shorter than its signature", m.with_body("ab")});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "s");
        cases.push_back({"a string beyond the body", m.with_body(m.word(100) + "abc" + '\0')});
        // The length 3 covers "abc", so the byte after it must be zero but is 'd'. In the next
        // case that byte is zero and the fault is the zero between 'a' and 'c'.
        cases.push_back({"a string without its zero byte", m.with_body(m.word(3) + "abcd")});
        cases.push_back({"a zero byte inside a string", m.with_body(m.word(3) + std::string("a\0c\0", 4))});
        // So close to the top of 32 bits that a bound check adding an offset in 32 bits could
        // wrap: 0xfffffff0 + 16 is 0.
        cases.push_back({"a huge string length", m.with_body(m.word(0xfffffff0u) + "abc" + '\0')});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "yu");
        // The byte, then three bytes of padding that must be zero, then the u32.
        cases.push_back({"padding that is not zero", m.with_body(std::string("\7\0\1\0", 4) + m.word(1))});
        cases.push_back(
            {"a value out of its alignment", m.with_body(std::string("\7", 1) + m.word(1) + "\0\0\0")});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "au");
        // The array claims 64 bytes and 4 follow. In the next case all 8 bytes are there, but a
        // length of 6 ends halfway through the second u32.
        cases.push_back({"an array longer than the body", m.with_body(m.word(64) + m.word(1))});
        cases.push_back(
            {"an array that ends inside an element", m.with_body(m.word(6) + m.word(1) + m.word(2))});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "b");
        cases.push_back({"a boolean that is neither 0 nor 1", m.with_body(m.word(2))});
    }
    {
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "v");
        // A variant whose signature holds two types.
        cases.push_back(
            {"a variant of two types", m.with_body(std::string("\2uu\0", 4) + m.word(1) + m.word(2))});
    }
    {
        // A variant inside a variant inside ..., beyond the bound, each "v" signature 3 bytes.
        RawMessage m(BusType::reply);
        m.u32_field(5, 3).text_field(8, 'g', "v");
        std::string body;
        // Each round adds a variant whose value is again a variant, and the innermost holds a
        // byte. That makes 71 levels, complete to the last byte, so only the depth can be the
        // reason to refuse. Signatures and bytes need no alignment, so no padding is called for.
        for (int i = 0; i < 70; ++i) {
            body += std::string("\1v\0", 3);
        }
        body += std::string("\1y\0", 3) + "\1";
        cases.push_back({"variants nested beyond the bound", m.with_body(body)});
    }
    {
        RawMessage m(BusType::reply);
        // 33 arrays are one more than the 32 that SignaturesAreCompleteAndBounded accepts. The
        // body is a sound empty array, which leaves the signature as the only fault.
        m.u32_field(5, 3).text_field(8, 'g', std::string(33, 'a') + "u");
        cases.push_back({"arrays nested beyond the bound", m.with_body(m.word(0))});
    }
    {
        std::string b = good;
        // Bytes 4 to 7 are the body's length. Set to the limit itself, it goes beyond it once the
        // header is added. Only the stated length changes, the bytes present stay the same.
        b.replace(4, 4, RawMessage(BusType::reply).word(static_cast<std::uint32_t>(kBusMessageLimit)));
        cases.push_back({"a body beyond the size limit", b});
    }
    {
        std::string b = good;
        b.replace(12, 4, RawMessage(BusType::reply).word(0xffffff00u));
        cases.push_back({"header fields beyond the size limit", b});
    }
    {
        // b[12] alone is the whole length because the reply is little endian and its fields are
        // short: they take 29 bytes, so 28 is written and the zero byte ending the sender falls
        // outside.
        std::string b = good;
        // The fields' length one short: the last field runs over it.
        b.replace(12, 4, RawMessage(BusType::reply).word(static_cast<std::uint32_t>(b[12] - 1)));
        cases.push_back({"a field that overruns the fields' length", b});
    }
    return cases;
}

TEST(BusMessage, EveryBoundIsChecked)
{
    // The sound reply must pass first, or the refusals below would prove nothing. The reason is
    // not compared, so a new case should hold one fault only; with two, the wrong check could be
    // the one that refuses it.
    ASSERT_TRUE(parses(notify_reply()));
    for (const Broken& c : broken_messages()) {
        std::string why;
        EXPECT_FALSE(parses(c.bytes, nullptr, &why)) << c.name;
    }
}

// What is too big is said from the first 16 bytes, before anything more is read.
TEST(BusMessage, TheSizeIsJudgedFromTheFixedHeader)
{
    const std::string good = notify_reply();
    EXPECT_EQ(bus_message_size(good), good.size());
    for (const Broken& c : broken_messages()) {
        const std::string name = c.name;
        // bus_message_size has three answers: no value while fewer than 16 bytes are there, 0 for
        // a header that can never become a message, otherwise the full size. Faults further in,
        // such as a wrong field, are left to parse_bus_message.
        if (name.find("size limit") != std::string::npos || name == "byte order mark" ||
            name == "protocol version") {
            EXPECT_EQ(bus_message_size(c.bytes), 0u) << c.name;
        }
    }
}

TEST(BusMessage, SignaturesAreCompleteAndBounded)
{
    // The pairs mark both sides of each bound: 32 nested arrays pass and 33 fail, 255 characters
    // pass and 256 fail, as a signature's length is a single byte. A dictionary entry stands only
    // inside an array and holds exactly two types, the first a basic one, so a{sv} passes while
    // {sv}, a{vs}, a{s} and a{svs} fail.
    const struct {
        std::string signature;
        bool valid;
    } cases[] = {
        {"", true},
        {"s", true},
        {"susssasa{sv}i", true},
        {"(ii)", true},
        {"a(sa{sv})", true},
        {std::string(32, 'a') + "y", true},
        {std::string(33, 'a') + "y", false},
        {"a", false},
        {"()", false},
        {"(i", false},
        {"i)", false},
        {"{sv}", false},
        {"a{vs}", false},
        {"a{s}", false},
        {"a{svs}", false},
        {"z", false},
        {std::string(256, 'y'), false},
        {std::string(255, 'y'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_bus_signature(c.signature), c.valid) << '"' << c.signature << '"';
    }
}

// A list of strings, as GetCapabilities answers, read whole or not at all.
TEST(BusMessage, AListOfStringsIsReadWithinItsLength)
{
    BusBody body;
    // The array's length counts the padding between strings: "body" fills offsets 4 to 12, the
    // next string starts at 16 and the last ends before 44, which gives 40.
    body.strings({"body", "body-markup", "actions"});
    RawMessage m(BusType::reply);
    m.u32_field(5, 3).text_field(8, 'g', "as");
    BusMessage read;
    std::string why;
    ASSERT_TRUE(parses(m.with_body(body.bytes()), &read, &why)) << why;
    std::vector<std::string> list;
    BusReader r(read);
    ASSERT_TRUE(r.strings(&list));
    EXPECT_EQ(list, (std::vector<std::string>{"body", "body-markup", "actions"}));
    EXPECT_TRUE(r.at_end());

    // A new reader starts at the front of the body again. After its wrong first read even
    // strings(), which would fit the signature, must fail.
    BusReader wrong(read);
    std::string s;
    EXPECT_FALSE(wrong.str(&s)) << "a list read as a string";
    EXPECT_FALSE(wrong.strings(&list)) << "every read fails after the first failure";
}

TEST(BusMessage, TheReaderHoldsToTheSignature)
{
    BusMessage m;
    ASSERT_TRUE(parses(notify_reply(), &m));
    BusReader wrong(m);
    std::string s;
    EXPECT_FALSE(wrong.str(&s)) << "a u32 read as a string";
    std::uint32_t v = 0;
    EXPECT_FALSE(wrong.u32(&v)) << "every read fails after the first failure";
    // The failure belongs to the reader, not the message: a second reader on the same message
    // still gets the value. Its next read fails because "u" describes one value only.
    BusReader right(m);
    EXPECT_TRUE(right.u32(&v));
    EXPECT_FALSE(right.u32(&v)) << "past the signature's end";
}

} // namespace
