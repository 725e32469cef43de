// The response codes of RFC 2449 and RFC 3206 as a -ERR line carries them, the odd lines a
// server may send instead, and the words each known code is shown with.
#include <gtest/gtest.h>

#include <string>

#include "probe/response_code.h"

namespace probe_test {
namespace {

// One row of the table: a server line and what read_response_code must make of it. The text keeps
// the server's spelling, case and sub-levels even where the code is matched more loosely: "-ERR
// [SYS/TEMP/QUOTA]" gives sys_temp with the text "SYS/TEMP/QUOTA", and "[in-use]" gives in_use
// with "in-use".
struct Line {
    const char* name;
    std::string line;
    ResponseCode code;
    std::string text; // the code as kept
};

// GoogleTest finds this through the namespace of Line, so it must stay beside the type; without it
// a failing row would not be shown by its name.
void PrintTo(const Line& l, std::ostream* os)
{
    *os << l.name;
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. The length limit is pinned from both sides: 40 characters between the brackets are
// kept as other, while 41 give none and an empty text, not a shortened one.
const Line kLines[] = {
    {"in_use", "-ERR [IN-USE] Mailbox in use", ResponseCode::in_use, "IN-USE"},
    {"login_delay", "-ERR [LOGIN-DELAY] wait 900 seconds", ResponseCode::login_delay, "LOGIN-DELAY"},
    {"sys_temp", "-ERR [SYS/TEMP] Try again later", ResponseCode::sys_temp, "SYS/TEMP"},
    {"sys_perm", "-ERR [SYS/PERM] Mailbox is corrupt", ResponseCode::sys_perm, "SYS/PERM"},
    {"auth", "-ERR [AUTH] Authentication failed.", ResponseCode::auth, "AUTH"},
    {"auth_without_text", "-ERR [AUTH]", ResponseCode::auth, "AUTH"},
    {"lower_case", "-ERR [in-use] busy", ResponseCode::in_use, "in-use"},
    {"two_blanks", "-ERR  [SYS/TEMP] busy", ResponseCode::sys_temp, "SYS/TEMP"},
    // A sub-level the program does not know counts as its parent.
    {"sys_temp_below", "-ERR [SYS/TEMP/QUOTA] over quota", ResponseCode::sys_temp, "SYS/TEMP/QUOTA"},
    {"in_use_below", "-ERR [IN-USE/SHARED] busy", ResponseCode::in_use, "IN-USE/SHARED"},
    {"auth_below", "-ERR [AUTH/EXPIRED] password expired", ResponseCode::auth, "AUTH/EXPIRED"},
    // Well-formed codes without a meaning here are kept as they are.
    {"unknown", "-ERR [X-OWN-CODE] something", ResponseCode::other, "X-OWN-CODE"},
    {"sys_alone", "-ERR [SYS] something", ResponseCode::other, "SYS"},
    {"sys_unknown_level", "-ERR [SYS/LATER] something", ResponseCode::other, "SYS/LATER"},
    {"temp_without_sys", "-ERR [TEMP] something", ResponseCode::other, "TEMP"},
    // Nothing that reads as a code.
    {"no_code", "-ERR Authentication failed.", ResponseCode::none, ""},
    {"bare_err", "-ERR", ResponseCode::none, ""},
    {"ok_line", "+OK [IN-USE] but fine", ResponseCode::none, ""},
    {"code_later_in_the_text", "-ERR sorry [IN-USE]", ResponseCode::none, ""},
    {"no_blank_before_the_bracket", "-ERR[IN-USE] busy", ResponseCode::none, ""},
    {"no_closing_bracket", "-ERR [IN-USE busy", ResponseCode::none, ""},
    {"empty_code", "-ERR [] busy", ResponseCode::none, ""},
    {"empty_first_level", "-ERR [/TEMP] busy", ResponseCode::none, ""},
    {"empty_last_level", "-ERR [SYS/] busy", ResponseCode::none, ""},
    {"empty_middle_level", "-ERR [SYS//TEMP] busy", ResponseCode::none, ""},
    {"blank_inside", "-ERR [IN USE] busy", ResponseCode::none, ""},
    {"control_character_inside", "-ERR [IN-\x1bUSE] busy", ResponseCode::none, ""},
    {"eight_bit_inside", "-ERR [IN-\xc3\xbcSE] busy", ResponseCode::none, ""},
    {"forty_characters", "-ERR [" + std::string(40, 'X') + "] long", ResponseCode::other,
     std::string(40, 'X')},
    {"overlong", "-ERR [" + std::string(41, 'X') + "] too long", ResponseCode::none, ""},
    {"overlong_without_end", "-ERR [" + std::string(300, 'X'), ResponseCode::none, ""},
    {"only_a_bracket", "-ERR [", ResponseCode::none, ""},
    {"empty_line", "", ResponseCode::none, ""},
};

class ResponseCodes : public ::testing::TestWithParam<Line> {};

TEST_P(ResponseCodes, AreReadFromTheStartOfTheText)
{
    const Line& l = GetParam();
    const ReadCode read = read_response_code(l.line);
    EXPECT_EQ(read.code, l.code);
    // Checked for refused lines too, so no half-read code may remain: "-ERR [IN-USE busy" must
    // leave "", not "IN-USE busy".
    EXPECT_EQ(read.text, l.text);
}

// The last argument names each test after its row instead of its index, which lets a filter pick a
// single row.
INSTANTIATE_TEST_SUITE_P(Probe, ResponseCodes, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The codes are listed by hand in two groups, with and without words, so a new code is covered
// only once it is added to one of them. A code can be recognised by the reader and still have no
// words, as auth shows.
TEST(ResponseCodeWords, KnownCodesHaveTheirOwnOthersNone)
{
    const ResponseCode known[] = {ResponseCode::in_use, ResponseCode::login_delay, ResponseCode::sys_temp,
                                  ResponseCode::sys_perm};
    for (const ResponseCode code : known) {
        SCOPED_TRACE(static_cast<int>(code));
        const std::string heading = code_heading(code);
        EXPECT_FALSE(std::string(code_meaning(code)).empty());
        // This must end the test rather than go on, because back() on an empty string is
        // undefined.
        ASSERT_FALSE(heading.empty());
        // The heading leaves most of the 119 characters of a message to the server's line.
        EXPECT_LE(heading.size(), 30u);
        // The line break counts towards the 30 characters above, which leaves at most 29 for the
        // words.
        EXPECT_EQ(heading.back(), '\n');
        for (const ResponseCode other : known) {
            if (other != code) {
                // Compares the characters, not the pointers, so two codes with equal wording fail
                // even if their strings are stored apart.
                EXPECT_STRNE(code_meaning(code), code_meaning(other));
                EXPECT_STRNE(code_heading(code), code_heading(other));
            }
        }
    }
    // Codes without words must give an empty string, not a null pointer, which would fail these
    // comparisons.
    for (const ResponseCode code : {ResponseCode::none, ResponseCode::auth, ResponseCode::other}) {
        EXPECT_STREQ(code_meaning(code), "");
        EXPECT_STREQ(code_heading(code), "");
    }
    // These two meanings are pinned word for word, so rewording them means changing this test as
    // well; those of sys_temp and sys_perm need only be present and distinct.
    EXPECT_STREQ(
        code_meaning(ResponseCode::in_use),
        "the mailbox is in use by another session (another program is fetching mail; try again later)");
    EXPECT_STREQ(code_meaning(ResponseCode::login_delay),
                 "the server allows a login only every so often: set a longer interval (-t)");
}

} // namespace
} // namespace probe_test
