// What an entry field takes: at most its limit of characters, and never more bytes than the
// program's 80-byte buffers hold, cut only between whole characters.
#include <gtest/gtest.h>

#include <string>

#include "core/field_text.h"

namespace {

// Checks pmcore::fit_field and pmcore::field_takes against one table, with times building the long
// inputs. Each typed text is cut by fit_field; field_takes must then accept the result, and refuse
// the typed text exactly when something was cut off.
std::string times(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST(FieldText, AFieldTakesItsLimitOfCharactersAndNoMoreThanTheBufferHolds)
{
    struct Case {
        const char* name;
        std::string typed;
        ULONG limit;
        std::string kept;
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string umlaut = "\xC3\xA4";
    const std::string clef = "\xF0\x9D\x84\x9E";
    // Of 80 bytes one goes to the terminating zero, leaving 79: 26 characters of three bytes make
    // 78, 19 of four make 76, and 77 + 3 = 80 is one too many. Thirty-two characters of two bytes
    // need only 64, so there the limit decides.
    const Case cases[] = {
        {"ascii under the limit", "alice", 32, "alice"},
        {"ascii over the limit", times("k", 40), 32, times("k", 32)},
        {"two-byte characters fit in full", times(umlaut, 40), 32, times(umlaut, 32)},
        {"three-byte characters stop at the buffer", times(euro, 40), 32, times(euro, 26)},
        {"four-byte characters stop at the buffer", times(clef, 40), 32, times(clef, 19)},
        {"no character limit: the buffer alone", times("k", 100), 0, times("k", 79)},
        {"a character that would straddle the end goes whole", times("k", 77) + euro, 0, times("k", 77)},
        {"empty", "", 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = pmcore::fit_field(c.typed, c.limit);
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(pmcore::field_takes(kept, c.limit));
        EXPECT_EQ(pmcore::field_takes(c.typed, c.limit), kept == c.typed);
    }
}

} // namespace
