// The settings file: its byte layout, reading damaged and short files, and writing it safely.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account/settings_file.h"
#include "account_test_support.h"
#include "umask_scope.h"

namespace {

using namespace account_test;

// Pins the settings file from both sides: 16 bytes of socket address, then user and password bytes
// in pairs, each inverted, with 0xFF for a text that has ended and a closing pair of two such
// bytes. Writing is checked against raw bytes, and reading starts from raw bytes and goes into
// buffers between guards, so an error made alike in both directions still shows. The later tests
// make writing fail and demand that the old file stays as it was, with nothing new beside it.
const Bytes kAddr10_1_2_3_110 = {0x02, 0x00, 0x00, 0x6E, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};

// The three targets of a read lie next to each other. Running from the user name into the password
// would not touch a guard, so the tests must compare the contents as well.
struct Account {
    sockaddr_in server;
    char user[kTextSize];
    char pass[kTextSize];
};

// Reads path into fresh buffers placed between guard bytes, and checks the guards.
struct Guarded {
    // A write that strays up to 16 bytes over either end of the account lands in a guard and is
    // noticed.
    unsigned char before[16];
    Account account;
    unsigned char after[16];
};

Account read_back(const std::string& path)
{
    Guarded g;
    // The buffers get the pattern too, not just the guards, so a byte the reader forgets to set
    // does not pass for a zero.
    std::memset(&g, 0xA5, sizeof g);
    // This is EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one. On failure the caller gets the pattern back.
    EXPECT_TRUE(read_settings_file(path.c_str(), g.account.server, g.account.user, g.account.pass));
    for (unsigned char b : g.before) {
        EXPECT_EQ(b, 0xA5) << "reading wrote before the buffers";
    }
    for (unsigned char b : g.after) {
        EXPECT_EQ(b, 0xA5) << "reading wrote past the buffers";
    }
    return g.account;
}

// --- one account pinned by the file's bytes ----------------------------------------------------

// Written out by hand from the layout, independently of the code's constants: a changed mask,
// order or end marker fails here even where the other tests, which build their expectations
// from the same constants as the code, would still agree with it.
// 192.168.1.20 port 1110, user "j\xC3\xB6rg" (UTF-8, five bytes), password "Tr0ub4dor" (nine).
const Bytes kPinnedFile = {
    0x02, 0x00,             // family AF_INET, little-endian
    0x04, 0x56,             // port 1110, big-endian
    0xC0, 0xA8, 0x01, 0x14, // 192.168.1.20
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // user and password side by side, each byte inverted; 0xFF once a text has ended
    0x95, 0xAB, // 'j' 'T'
    0x3C, 0x8D, // 0xC3 'r'
    0x49, 0xCF, // 0xB6 '0'
    0x8D, 0x8A, // 'r' 'u'
    0x98, 0x9D, // 'g' 'b'
    0xFF, 0xCB, //     '4'
    0xFF, 0x9B, //     'd'
    0xFF, 0x90, //     'o'
    0xFF, 0x8D, //     'r'
    0xFF, 0xFF, // the closing pair
};

// Both directions use the same account and the same bytes, so writer and reader are held to the
// layout separately.
class PinnedSettingsFile : public ::testing::Test {
  protected:
    PinnedSettingsFile()
    {
        server_.sin_family = AF_INET;
        // 1110 is 0x0456, so in network order the field holds 0x04 and then 0x56 on any machine.
        server_.sin_port = htons(1110);
        // A constructor cannot return early, so ASSERT is not possible here.
        EXPECT_EQ(inet_pton(AF_INET, "192.168.1.20", &server_.sin_addr), 1);
    }

    // The escape \xB6 ends at 'r', which is no hexadecimal digit. A letter from a to f in that
    // place would be taken into the escape.
    const std::string user_ = "j\xC3\xB6rg";
    const std::string pass_ = "Tr0ub4dor";
    sockaddr_in server_{};
    // Members are initialised in the order they are declared, so the folder must stand above the
    // path made from it.
    TempFolder folder_;
    const std::string path_ = folder_.file("yotra33.ini");
};

TEST_F(PinnedSettingsFile, WritingGivesTheseBytes)
{
    ASSERT_EQ(write_settings_file(path_.c_str(), server_, user_.c_str(), pass_.c_str()),
              SettingsWrite::written);
    const auto bytes = read_bytes(path_);
    // The test must stop here without a file, as the next line takes the value out of the
    // optional.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(same_file(*bytes, kPinnedFile));
}

TEST_F(PinnedSettingsFile, ReadingTheseBytesGivesTheAccount)
{
    write_bytes(path_, kPinnedFile);
    const Account back = read_back(path_);
    EXPECT_EQ(address_bytes(back.server), address_bytes(server_));
    // Building a string from the buffer stops at the first zero, so this also needs the reader to
    // have ended the text.
    EXPECT_EQ(std::string(back.user), user_);
    EXPECT_TRUE(same_secret(back.pass, pass_));
}

// --- the scramble mask -------------------------------------------------------------------------

bool never_in_utf8(unsigned char c)
{
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes from 0xF5 up would begin codes
    // beyond U+10FFFF. Valid UTF-8 therefore holds none of them.
    return c == 0xC0 || c == 0xC1 || c >= 0xF5;
}

TEST(ScrambleMask, NeitherCodeThatCannotPassCanBeTypedAsText)
{
    // Two codes are lost to the format: the mask itself would be stored as 0, which the reader
    // keeps as 0, and its complement would be stored as the end marker.
    const unsigned char stored_as_zero = kScrambleMask;
    // The operator ~ works on an int, so the cast is needed to get back to a single byte.
    const unsigned char stored_as_end = static_cast<unsigned char>(~kScrambleMask);
    for (unsigned char code : {stored_as_zero, stored_as_end}) {
        // Code 0 is allowed because it already ends a C string and so cannot be part of a text.
        EXPECT_TRUE(code == 0 || never_in_utf8(code)) << "code " << int(code) << " can be typed";
    }
}

TEST(ScrambleMask, StorableTexts)
{
    struct Case {
        std::string text;
        bool storable;
    };
    // The limit of 79 comes from the 80-byte buffer less its terminating zero. In the longer
    // literal "cd" stands apart because \xFFcd would be read as one escape, c and d being
    // hexadecimal digits.
    const Case cases[] = {
        {"", true},
        {"user", true},
        {"\xC3\xA4\xE2\x82\xAC", true}, // UTF-8: never holds the mask byte
        {std::string(79, 'a'), true},
        {std::string(80, 'a'), false}, // would read back cut to 79
        {"\xFF", false},
        {"ab\xFF"
         "cd",
         false},
        {std::string(78, 'a') + "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.text.size()));
        EXPECT_EQ(settings_text_storable(c.text.c_str()), c.storable);
    }
}

// --- the port -------------------------------------------------------------------------------------

TEST(PortField, LowSixteenBitsInNetworkOrder)
{
    struct Case {
        int port;
        unsigned char hi, lo;
    };
    // The port is cut to its low 16 bits, not clamped or refused: 70000 is 0x11170 and leaves
    // 0x1170, which is 4464. Negative numbers go by their two's complement, so -5 is 0xFFFFFFFB
    // and leaves 0xFFFB.
    const Case cases[] = {
        {110, 0x00, 0x6E},     {0, 0x00, 0x00},       {65535, 0xFF, 0xFF},      {65536, 0x00, 0x00},
        {70000, 0x11, 0x70},   {-5, 0xFF, 0xFB},      {-65536, 0x00, 0x00},     {-65537, 0xFF, 0xFF},
        {INT_MAX, 0xFF, 0xFF}, {INT_MIN, 0x00, 0x00}, {0x12345678, 0x56, 0x78},
    };
    for (const auto& c : cases) {
        const std::uint16_t field = port_field(c.port);
        unsigned char bytes[2];
        // Copying the bytes out shows the order in memory, which is what goes to the file.
        // Comparing the number would depend on the machine's byte order.
        std::memcpy(bytes, &field, 2);
        EXPECT_EQ(bytes[0], c.hi) << "port " << c.port;
        EXPECT_EQ(bytes[1], c.lo) << "port " << c.port;
    }
}

// --- writing the layout ------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    sockaddr_in server;
    std::string user;
    std::string pass;
    // The entire file, closing pair included.
    Bytes expected;
};

// The write test and the round trip share these cases, so a new one is checked in both directions.
std::vector<LayoutCase> layout_cases()
{
    // The arguments are the family, the high and low byte of the port, and the four parts of the
    // address. The result matches the constant that most cases start from.
    const sockaddr_in example = address(2, 0x00, 0x6E, 10, 1, 2, 3);
    return {
        {"two-character user name, three-character password", example, "ab", "xyz",
         concat(kAddr10_1_2_3_110, {x('a'), x('x'), x('b'), x('y'), kEnd, x('z'), kEnd, kEnd})},
        {"both texts empty", example, "", "", concat(kAddr10_1_2_3_110, {kEnd, kEnd})},
        {"user name longer than the password", example, "abcd", "x",
         concat(kAddr10_1_2_3_110, {x('a'), x('x'), x('b'), kEnd, x('c'), kEnd, x('d'), kEnd, kEnd, kEnd})},
        {"empty user name", example, "", "pw",
         concat(kAddr10_1_2_3_110, {kEnd, x('p'), kEnd, x('w'), kEnd, kEnd})},
        {"8-bit characters", example, "\x80\xFE", "\x01",
         concat(kAddr10_1_2_3_110, {0x7F, 0xFE, 0x01, kEnd, kEnd, kEnd})},
        {"port -5 and family 0 of a refused host", address(0, 0xFF, 0xFB, 0, 0, 0, 0), "u", "",
         Bytes{0x00, 0x00, 0xFF, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, x('u'), kEnd, kEnd, kEnd}},
        {"port 70000 kept as 4464", address(2, 0x11, 0x70, 127, 0, 0, 1), "", "",
         Bytes{0x02, 0x00, 0x11, 0x70, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, kEnd, kEnd}},
        {"longest texts of the dialog", example, std::string(32, 'u'), std::string(32, 'p'),
         [] {
             // The 16 address bytes, 32 pairs and the closing pair make 82 bytes.
             Bytes b = kAddr10_1_2_3_110;
             for (int i = 0; i < 32; ++i) {
                 b.push_back(x('u'));
                 b.push_back(x('p'));
             }
             b.push_back(kEnd);
             b.push_back(kEnd);
             return b;
         }()},
    };
}

TEST(SettingsFileWrite, LayoutByteForByte)
{
    for (const auto& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        ASSERT_EQ(write_settings_file(path.c_str(), c.server, c.user.c_str(), c.pass.c_str()),
                  SettingsWrite::written);
        const auto bytes = read_bytes(path);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(same_file(*bytes, c.expected));
        // 18 is the address plus the closing pair, and the longer text sets the number of pairs.
        // "abcd" with "x" gives 18 + 8 = 26 bytes, as the shorter text is filled up with end
        // markers.
        EXPECT_EQ(bytes->size(), 18 + 2 * std::max(c.user.size(), c.pass.size()));
    }
}

TEST(SettingsFileWrite, ReadsBackWhatWasWritten)
{
    for (const auto& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        ASSERT_EQ(write_settings_file(path.c_str(), c.server, c.user.c_str(), c.pass.c_str()),
                  SettingsWrite::written);
        const Account back = read_back(path);
        // The cases include family 0 and a port made from -5, so the address must come back as
        // stored, without any check of its sense.
        EXPECT_EQ(address_bytes(back.server), address_bytes(c.server));
        EXPECT_EQ(std::string(back.user), c.user);
        EXPECT_TRUE(same_secret(back.pass, c.pass));
    }
}

// Every code from 1 to 254 at many positions, against 8-bit characters, ASCII characters and
// an ended text on the other side.
TEST(SettingsFileWrite, EveryStorableCodeRoundTrips)
{
    // 0 cannot occur inside a C string and 0xFF cannot be stored, which leaves these 254 codes.
    std::string all;
    for (int c = 1; c <= 0xFE; ++c) {
        all.push_back(static_cast<char>(c));
    }
    std::string reversed(all.rbegin(), all.rend());
    struct Case {
        std::string user, pass;
    };
    std::vector<Case> cases;
    // Windows of 79 start 40 apart, so most codes appear at two positions: the one at index 45
    // stands at 45 and then at 5. Near the end substr returns what is left, 14 codes for the start
    // at 240.
    for (std::size_t start = 0; start < all.size(); start += 40) {
        cases.push_back({all.substr(start, 79), reversed.substr(start, 79)});
        cases.push_back({all.substr(start, 79), "ab"});
        cases.push_back({"", all.substr(start, 79)});
        cases.push_back({reversed.substr(start, 3), all.substr(start, 60)});
    }
    TempFolder folder;
    // One path serves all the cases, so each write after the first also has to replace a file of
    // another content and often another length.
    const std::string path = folder.file("yotra33.ini");
    const sockaddr_in server = address(2, 0x00, 0x6E, 10, 1, 2, 3);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        ASSERT_EQ(write_settings_file(path.c_str(), server, cases[i].user.c_str(), cases[i].pass.c_str()),
                  SettingsWrite::written);
        const Account back = read_back(path);
        EXPECT_EQ(std::string(back.user), cases[i].user);
        EXPECT_TRUE(same_secret(back.pass, cases[i].pass));
    }
}

TEST(SettingsFileWrite, RefusesTextsThatWouldNotReadBack)
{
    struct Case {
        const char* name;
        std::string user, pass;
    };
    const Case cases[] = {
        {"mask code in the user name",
         "us\xFF"
         "er",
         "pw"},
        {"mask code in the password", "user", "\xFF"},
        {"user name of 80 characters", std::string(80, 'u'), "pw"},
        {"password of 100 characters", "user", std::string(100, 'p')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        // A valid older account is put down first, so a refused write that had already emptied or
        // begun the file would show.
        const Bytes old = concat(kAddr10_1_2_3_110, {x('o'), x('p'), kEnd, kEnd});
        write_bytes(path, old);
        EXPECT_EQ(
            write_settings_file(path.c_str(), address(2, 0, 110, 1, 2, 3, 4), c.user.c_str(), c.pass.c_str()),
            SettingsWrite::unstorable);
        // A file that cannot be read counts as empty here and so fails the comparison, instead of
        // stopping the test.
        EXPECT_TRUE(same_file(read_bytes(path).value_or(Bytes{}), old));
        // The refusal must not leave a helper file beside the old one either.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"});
    }
}

// --- reading ---------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes file;
    Bytes server;     // the 16 bytes expected in the socket address
    std::string user; // the whole 80-byte buffer, shorter strings padded with zeros
    std::string pass;
};

TEST(SettingsFileRead, FollowsTheBytesOfDamagedAndShortFiles)
{
    const Bytes zero16(16, 0);
    // Missing address bytes become zeros. After the address, even positions belong to the user
    // name and odd ones to the password, and an end marker adds nothing but does not close its
    // text. The pairs (a, end), (end, p), (b, end), (end, end) therefore give "ab" and "p".
    const ReadCase cases[] = {
        {"empty file", {}, zero16, "", ""},
        {"five bytes",
         {0x02, 0x00, 0x00, 0x6E, 0x0A},
         {0x02, 0x00, 0x00, 0x6E, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "",
         ""},
        {"fifteen bytes", Bytes(15, 0x11), concat(Bytes(15, 0x11), {0}), "", ""},
        {"address only", kAddr10_1_2_3_110, kAddr10_1_2_3_110, "", ""},
        {"address bytes used as they are",
         {0x34, 0x12, 0xAB, 0xCD, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8},
         {0x34, 0x12, 0xAB, 0xCD, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8},
         "",
         ""},
        {"odd last byte belongs to the user name", concat(kAddr10_1_2_3_110, {x('a'), x('b'), x('c')}),
         kAddr10_1_2_3_110, "ac", "b"},
        {"no closing pair", concat(kAddr10_1_2_3_110, {x('a'), x('b')}), kAddr10_1_2_3_110, "a", "b"},
        {"a text goes on after its end marker",
         concat(kAddr10_1_2_3_110, {x('a'), kEnd, kEnd, x('p'), x('b'), kEnd, kEnd, kEnd}), kAddr10_1_2_3_110,
         "ab", "p"},
        {"a zero byte stores 0 and moves on",
         concat(kAddr10_1_2_3_110, {x('a'), 0x00, 0x00, x('p'), x('b'), kEnd}), kAddr10_1_2_3_110,
         std::string("a\0b", 3), std::string("\0p", 2)},
        {"bytes after the closing pair are read too",
         concat(kAddr10_1_2_3_110, {x('a'), kEnd, kEnd, kEnd, x('b'), x('c')}), kAddr10_1_2_3_110, "ab", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        write_bytes(path, c.file);
        const Account back = read_back(path);
        EXPECT_EQ(address_bytes(back.server), c.server);
        // The copies are filled up to the full 80 bytes. Since the buffers started with a pattern,
        // this demands that the reader clears all that lies behind the text.
        std::string user = c.user, pass = c.pass;
        user.resize(kTextSize, '\0');
        pass.resize(kTextSize, '\0');
        // With the length given, the comparison runs past zeros inside the text, as in "a\0b",
        // where a plain C string would end after 'a'.
        EXPECT_EQ(std::string(back.user, kTextSize), user);
        EXPECT_TRUE(same_secret(std::string(back.pass, kTextSize), pass));
    }
}

// Files the program never writes: texts running past the 79 characters a buffer holds. The
// buffers keep their first 79 characters and a terminating zero, and the pairs stay in step.
TEST(SettingsFileRead, TextsPastSeventyNineCharactersStopAtTheBuffer)
{
    // The letters run through the alphabet and start again after 26, so a text that is shifted or
    // taken from the wrong place differs from the expected one.
    auto text = [](char first, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s.push_back(static_cast<char>(first + i % 26));
        }
        return s;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pairs; // (user byte, password byte) per pair, -1: end marker
        std::string user, pass;
    };
    // Makes the given number of pairs and one closing pair. A text shorter than that gets end
    // markers for the rest, and a text longer than that would be cut, so the length must be that
    // of the longer text.
    auto pairs_of = [](const std::string& u, const std::string& p, int length) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < length; ++i) {
            // Through unsigned char a code such as 0xFF becomes 255 and not -1, which stands for
            // the end marker here.
            out.push_back({i < int(u.size()) ? static_cast<unsigned char>(u[i]) : -1,
                           i < int(p.size()) ? static_cast<unsigned char>(p[i]) : -1});
        }
        out.push_back({-1, -1});
        return out;
    };
    std::vector<Case> cases;
    // Both texts pass their buffers in the same file. Each is cut at 79 by itself, and the user
    // name runs on for 15 pairs after the password has ended.
    cases.push_back({"user name of 100, password of 85", pairs_of(text('a', 100), text('A', 85), 100),
                     text('a', 79), text('A', 79)});
    cases.push_back(
        {"user name of 300, password of 3", pairs_of(text('a', 300), "xyz", 300), text('a', 79), "xyz"});
    cases.push_back({"password of 80, user name empty", pairs_of("", text('A', 80), 80), "", text('A', 79)});
    // The password goes on at pair 90, after 87 end markers: only in step does 'q' land behind "xyz".
    auto in_step = pairs_of(text('a', 120), "xyz", 120);
    in_step[90].second = 'q';
    cases.push_back({"password continued far past a long user name", in_step, text('a', 79), "xyzq"});
    // A user name that runs past its buffer, then ends and goes on: it stays at 79 characters.
    auto after_end = pairs_of(text('a', 85), "", 85);
    // Inserting before the last element keeps the closing pair at the end. The letters Z and Y
    // then come after the buffer is full and with end markers around them, and neither may reach
    // it.
    after_end.insert(after_end.end() - 1, {{'Z', -1}, {-1, -1}, {'Y', -1}});
    cases.push_back({"user name past its buffer with end markers between", after_end, text('a', 79), ""});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = kAddr10_1_2_3_110;
        for (auto [u, p] : c.pairs) {
            file.push_back(u < 0 ? kEnd : x(static_cast<char>(u)));
            file.push_back(p < 0 ? kEnd : x(static_cast<char>(p)));
        }
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        write_bytes(path, file);
        const Account back = read_back(path);
        // Index 79 is the last byte. It must be zero even when the file holds far more characters
        // than fit.
        EXPECT_EQ(back.user[kTextSize - 1], '\0');
        EXPECT_EQ(back.pass[kTextSize - 1], '\0');
        EXPECT_EQ(std::string(back.user), c.user);
        EXPECT_TRUE(same_secret(back.pass, c.pass));
    }
}

TEST(SettingsFileRead, MissingFileLeavesEverythingAlone)
{
    TempFolder folder;
    Account account;
    // The pattern is neither zero nor text, so a reader that cleared its targets before finding
    // that there is no file would be noticed.
    std::memset(&account, 0x5A, sizeof account);
    const Account before = account;
    EXPECT_FALSE(
        read_settings_file(folder.file("yotra33.ini").c_str(), account.server, account.user, account.pass));
    // The bytes are compared rather than the strings, because nothing in the pattern ends a
    // string.
    EXPECT_EQ(std::memcmp(&account, &before, sizeof account), 0);
}

// --- writing safely ------------------------------------------------------------------------

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // This strips the file type and keeps the permission bits with the set-id and sticky bits, so
    // a stray special bit would fail the comparison as well.
    return st.st_mode & 07777;
}

TEST(SettingsFileWrite, OwnerOnlyWhateverTheUmask)
{
    const sockaddr_in server = address(2, 0x00, 0x6E, 10, 1, 2, 3);
    // The two ends matter most: with 0000 nothing is held back from a mode that is too open, and
    // with 0777 even the owner's bits would be taken away.
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        // The mask is shown in decimal, so 0022 appears as 18 and 0777 as 511.
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        {
            // The block keeps the mask to the write alone. With 0777 in force, whatever else the
            // test created would be closed to its owner.
            UmaskScope scope(mask);
            ASSERT_EQ(write_settings_file(path.c_str(), server, "user", "pw"), SettingsWrite::written);
        }
        // Exactly 0600 under all four masks means the result may not depend on the mode asked for
        // at creation, which the umask cuts.
        EXPECT_EQ(mode_of(path), mode_t{0600});
        // An existing file that others could read is replaced by an owner-only one.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        {
            UmaskScope scope(mask);
            ASSERT_EQ(write_settings_file(path.c_str(), server, "user", "pw"), SettingsWrite::written);
        }
        EXPECT_EQ(mode_of(path), mode_t{0600});
    }
}

TEST(SettingsFileWrite, ReplacesALongerFileWhole)
{
    TempFolder folder;
    const std::string path = folder.file("yotra33.ini");
    const sockaddr_in server = address(2, 0x00, 0x6E, 10, 1, 2, 3);
    ASSERT_EQ(
        write_settings_file(path.c_str(), server, std::string(32, 'u').c_str(), std::string(32, 'p').c_str()),
        SettingsWrite::written);
    // The first file has 82 bytes and this one 18. Writing over the old file without shortening it
    // would leave 64 old bytes, and the reader goes on after a closing pair.
    ASSERT_EQ(write_settings_file(path.c_str(), server, "", ""), SettingsWrite::written);
    EXPECT_TRUE(same_file(read_bytes(path).value_or(Bytes{}), concat(kAddr10_1_2_3_110, {kEnd, kEnd})));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"});
}

// What a failed write must leave: the old file as it was, and nothing else.
void expect_untouched(const TempFolder& folder, const std::vector<std::string>& entries, const Bytes& old)
{
    EXPECT_EQ(folder.entries(), entries);
    EXPECT_TRUE(same_file(read_bytes(folder.file("yotra33.ini")).value_or(Bytes{}), old));
}

// Read in pairs this is the user "od" with the password "l", 22 bytes in all. It has to stand
// below the address constant, because these objects are set up in the order of the file.
const Bytes kOldFile = concat(kAddr10_1_2_3_110, {x('o'), x('l'), x('d'), kEnd, kEnd, kEnd});

// A full disk, played by the file size limit: the write stops part way (after `limit` bytes)
// in a child process, so the limit binds nothing else.
TEST(SettingsFileWrite, FullDiskKeepsTheOldFile)
{
    // The new file would need 18 + 2 * 3 = 24 bytes. A limit of 0 stops its first byte, and 20
    // lets the address and two pairs through before it stops.
    for (rlim_t limit : {rlim_t{0}, rlim_t{20}}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        write_bytes(path, kOldFile);
        // A hard limit cannot be raised again without privilege, so it is set in a process that
        // ends right after the write.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child ignores SIGXFSZ, which would kill it by default, so that a write past the
        // limit returns an error instead. It leaves through _exit on both ways out, which runs no
        // destructors: the folder still belongs to the parent.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) {
                ::_exit(2);
            }
            const auto result =
                write_settings_file(path.c_str(), address(2, 0, 110, 10, 1, 2, 3), "ab", "xyz");
            ::_exit(result == SettingsWrite::failed ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this must hold before the code is looked
        // at.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write did not fail, 2: no limit could be set";
        // The parent looks after the child has ended, so anything it left behind is seen.
        expect_untouched(folder, {"yotra33.ini"}, kOldFile);
    }
}

TEST(SettingsFileWrite, FailuresLeaveNoTrace)
{
    const sockaddr_in server = address(2, 0, 110, 10, 1, 2, 3);
    {
        SCOPED_TRACE("folder missing");
        TempFolder folder;
        const std::string path = folder.file("missing/yotra33.ini");
        EXPECT_EQ(write_settings_file(path.c_str(), server, "ab", "xyz"), SettingsWrite::failed);
        // The missing folder must not be created on the way.
        EXPECT_TRUE(folder.entries().empty());
    }
    {
        SCOPED_TRACE("a folder in the file's place");
        TempFolder folder;
        const std::string path = folder.file("yotra33.ini");
        // A file cannot take the place of a folder, so the write fails at a point where its new
        // content may already exist under another name. The list of entries shows that none of it
        // stays.
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        // The file inside shows that the folder was neither emptied nor replaced.
        write_bytes(path + "/keep", kOldFile);
        EXPECT_EQ(write_settings_file(path.c_str(), server, "ab", "xyz"), SettingsWrite::failed);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"});
        EXPECT_TRUE(same_file(read_bytes(path + "/keep").value_or(Bytes{}), kOldFile));
    }
}

TEST(SettingsFileWrite, ReadOnlyFolderKeepsTheOldFile)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind root; FullDiskKeepsTheOldFile covers the failure";
    }
    TempFolder folder;
    const std::string path = folder.file("yotra33.ini");
    write_bytes(path, kOldFile);
    // 0500 still lets the owner list and enter the folder but not add, rename or remove entries.
    // The old file itself could be written, so the failure expected next also rules out writing
    // over it in place.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
    // EXPECT lets the test go on after a mismatch, so the next line still opens the folder again.
    EXPECT_EQ(write_settings_file(path.c_str(), address(2, 0, 110, 10, 1, 2, 3), "ab", "xyz"),
              SettingsWrite::failed);
    // The permissions must be back before the temporary folder is cleared away, as its entries
    // could not be removed otherwise.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
    expect_untouched(folder, {"yotra33.ini"}, kOldFile);
}

} // namespace
