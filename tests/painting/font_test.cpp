// The built-in font: every printable character present and distinct, the metrics the status
// layout depends on, the placeholder, and drawing onto a raster.
#include <gtest/gtest.h>

#include <string>

#include "pmcore/font.h"
#include "pmcore/raster.h"

namespace {

using pmcore::font::Glyph;
using pmcore::font::kCellHeight;
using pmcore::font::kCellWidth;

// Lowest and highest row with a pixel; -1 for an empty glyph.
int lowest_row(const Glyph& g)
{
    // Rows count upwards from the bottom of the cell, so the first row found with a pixel is the
    // lowest.
    for (int row = 0; row < kCellHeight; ++row) {
        for (int col = 0; col < kCellWidth; ++col) {
            if (g.pixel(col, row)) {
                return row;
            }
        }
    }
    return -1;
}

int highest_row(const Glyph& g)
{
    // Runs from the top down, and the index must be signed for the loop to end below row 0.
    for (int row = kCellHeight - 1; row >= 0; --row) {
        for (int col = 0; col < kCellWidth; ++col) {
            if (g.pixel(col, row)) {
                return row;
            }
        }
    }
    return -1;
}

bool uses_column(const Glyph& g, int col)
{
    for (int row = 0; row < kCellHeight; ++row) {
        if (g.pixel(col, row)) {
            return true;
        }
    }
    return false;
}

std::string name(unsigned char c)
{
    // Gives the character and its code, such as 'A' (65), so that a failure on a look-alike or
    // unusual character can be identified.
    return "'" + std::string(1, static_cast<char>(c)) + "' (" + std::to_string(c) + ")";
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyphAndTheBlankIsEmpty)
{
    EXPECT_EQ(lowest_row(pmcore::font::glyph(' ')), -1);
    for (unsigned c = 33; c <= 126; ++c) {
        const Glyph& g = pmcore::font::glyph(static_cast<unsigned char>(c));
        EXPECT_NE(lowest_row(g), -1) << name(static_cast<unsigned char>(c)) << " is empty";
        EXPECT_FALSE(g == pmcore::font::placeholder()) << name(static_cast<unsigned char>(c));
        // Starting behind c compares each pair once: 94 characters make 4371 pairs.
        for (unsigned other = c + 1; other <= 126; ++other) {
            EXPECT_FALSE(g == pmcore::font::glyph(static_cast<unsigned char>(other)))
                << name(static_cast<unsigned char>(c)) << " looks like "
                << name(static_cast<unsigned char>(other));
        }
    }
}

TEST(Font, OnlyTheWideLettersUseTheFourthColumn)
{
    // In the other characters column 3 stays blank and forms the gap to the next cell. These four
    // fill it, so they can touch their right-hand neighbour.
    const std::string wide = "mwMW";
    for (unsigned c = 32; c <= 126; ++c) {
        const bool is_wide = wide.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(uses_column(pmcore::font::glyph(static_cast<unsigned char>(c)), 3), is_wide)
            << name(static_cast<unsigned char>(c));
    }
}

// Cells stacked 14 rows apart, as the status lines and blank rows are, never touch.
TEST(Font, GlyphsLeaveTheTopAndBottomRowsOfTheirCellClear)
{
    for (unsigned c = 0; c <= 255; ++c) {
        const Glyph& g = pmcore::font::glyph(static_cast<unsigned char>(c));
        // Covers all 256 codes, placeholder included. The blank has no pixels and reports -1, so
        // it needs its own lower bound. In a cell of 14 rows the highest permitted row is 12.
        EXPECT_GE(lowest_row(g), c == ' ' ? -1 : 1) << name(static_cast<unsigned char>(c));
        EXPECT_LE(highest_row(g), kCellHeight - 2) << name(static_cast<unsigned char>(c));
    }
}

TEST(Font, LettersAndDigitsShareBaselineCapHeightAndXHeight)
{
    struct Group {
        const char* name;
        std::string chars;
        int lowest;
        int highest;
    };
    // Row 4 of the cell is the baseline: capitals and digits take the eight rows 4 to 11, small
    // letters the six rows 4 to 9. Q and t belong to no group, so their rows are not fixed here.
    const Group groups[] = {
        {"capitals", "ABCDEFGHIJKLMNOPRSTUVWXYZ", 4, 11},
        {"digits", "0123456789", 4, 11},
        {"small letters", "acemnorsuvwxz", 4, 9},
        {"ascenders", "bdfhkl", 4, 11},
        {"dotted", "i", 4, 11},
    };
    for (const Group& group : groups) {
        for (char c : group.chars) {
            const Glyph& g = pmcore::font::glyph(static_cast<unsigned char>(c));
            EXPECT_EQ(lowest_row(g), group.lowest) << group.name << " " << c;
            EXPECT_EQ(highest_row(g), group.highest) << group.name << " " << c;
        }
    }
    for (char c : std::string("gjpqy")) {
        EXPECT_LT(lowest_row(pmcore::font::glyph(static_cast<unsigned char>(c))), 4) << "descender " << c;
    }
}

TEST(Font, CharactersOutsideThePrintableRangeGetThePlaceholder)
{
    for (unsigned c : {0u, 9u, 10u, 31u, 127u, 128u, 196u, 255u}) {
        // Comparing addresses shows that these codes share the one placeholder object, which is
        // stricter than having equal pixels.
        EXPECT_EQ(&pmcore::font::glyph(static_cast<unsigned char>(c)), &pmcore::font::placeholder()) << c;
    }
    EXPECT_NE(lowest_row(pmcore::font::placeholder()), -1);
}

TEST(Font, DrawTextFillsCellsOnlyWhenOverpainting)
{
    for (bool overpaint : {true, false}) {
        SCOPED_TRACE(overpaint ? "overpaint" : "leave alone");
        // Two cells of 4 by 14 placed at (1, 1) cover columns 1 to 8 and rows 1 to 14. The 12 by
        // 16 raster leaves a margin around them where stray pixels would show.
        pmcore::Raster r(12, 16, 0x123456);
        pmcore::font::draw_text(r, 1, 1, "Hi", 2, 0x000000, 0xFFFFFF, overpaint);
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                std::uint32_t want = 0x123456;
                if (x >= 1 && x < 9 && y >= 1 && y < 15) {
                    const Glyph& g = pmcore::font::glyph(x < 5 ? 'H' : 'i');
                    // Turns a raster position back into a glyph position: x = 6 falls in the
                    // second cell, 'i', at column (6 - 1) % 4 = 1.
                    if (g.pixel((x - 1) % 4, y - 1)) {
                        want = 0x000000;
                    } else if (overpaint) {
                        want = 0xFFFFFF;
                    }
                }
                EXPECT_EQ(r.at(x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(Font, DrawTextWithNoCharactersOrOutsideTheRasterChangesNothing)
{
    pmcore::Raster r(8, 8, 0x123456);
    // A null text is tolerated even with a count of 5. The last four calls place the text exactly
    // one step outside: three cells from column -12 end at column -1, and a cell from row -14 ends
    // at row -1.
    pmcore::font::draw_text(r, 0, 0, nullptr, 5, 0, 0xFFFFFF, true);
    pmcore::font::draw_text(r, 0, 0, "abc", 0, 0, 0xFFFFFF, true);
    pmcore::font::draw_text(r, 8, 0, "abc", 3, 0, 0xFFFFFF, true);
    pmcore::font::draw_text(r, -12, 0, "abc", 3, 0, 0xFFFFFF, true);
    pmcore::font::draw_text(r, 0, 8, "abc", 3, 0, 0xFFFFFF, true);
    pmcore::font::draw_text(r, 0, -14, "abc", 3, 0, 0xFFFFFF, true);
    for (std::uint32_t p : r.pixels) {
        EXPECT_EQ(p, 0x123456u);
    }
}

} // namespace
