// Text, colours, background mix and lines of a presentation space, drawn into the window's
// raster with the origin in the lower-left corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "drawing_fixture.h"
#include "reference_drawing.h"

namespace {

// Draws through the Gpi calls and compares the window's raster with one drawn by reference_text or
// with pixels worked out in the test. Colours, mix and current position belong to the presentation
// space and last from one call to the next within a test.
class GpiTest : public DrawingTest {
  protected:
    void text(LONG x, LONG y, const std::string& s)
    {
        const POINTL at{x, y};
        // The length is passed separately and 1 means success. A failure here ends the helper but
        // not the calling test.
        ASSERT_EQ(GpiCharStringAt(hps, &at, static_cast<LONG>(s.size()), s.c_str()), 1);
    }
    void overpaint_white_on_black()
    {
        ASSERT_TRUE(GpiSetBackColor(hps, CLR_WHITE));
        ASSERT_TRUE(GpiSetColor(hps, CLR_BLACK));
        ASSERT_TRUE(GpiSetBackMix(hps, BM_OVERPAINT));
    }
    // Has the size and filling that SetUp gives the window's raster, so a reference drawing on it
    // can be compared pixel by pixel.
    pmcore::Raster blank() const { return pmcore::Raster(110, 42, kMarker); }
};

TEST_F(GpiTest, TextLandsInCellsFromItsBaselinePointAndIsClipped)
{
    struct Case {
        const char* name;
        LONG x, y;
        std::string text;
    };
    // The points are baseline starts. In the long case 1000 cells of 4 columns begin at -3998 and
    // end just before column 2, so "xyz" has to appear from column 2 on: skipping what is clipped
    // must still advance the position exactly.
    const Case cases[] = {
        {"one-line status", 46, 16, "Test"},
        {"first of two lines", 46, 27, "server"},
        {"second of two lines", 46, 6, "refused"},
        {"a count with a blank", 46, 27, " 5"},
        {"fourteen characters", 46, 16, "mmmmmmmmmmmmmm"},
        {"over the right and top edges", 100, 35, "mails"},
        {"over the left and bottom edges", -6, -3, "Net"},
        {"far left, only the tail shows", -4 * 1000 + 2, 5, std::string(1000, 'q') + "xyz"},
        {"entirely outside", 200, 100, "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raster().fill(kMarker);
        overpaint_white_on_black();
        text(c.x, c.y, c.text);
        pmcore::Raster want = blank();
        reference_text(want, c.x, c.y, c.text, kBlack, kWhite, true);
        // The comparison returns a description of the differences, which is empty when the rasters
        // match.
        EXPECT_EQ(raster_differences(raster(), want), "");
    }
}

// The layout of the notifier rests on these metrics.
TEST_F(GpiTest, BlankRunsCoverTheTextColumnAndFourteenCharactersFitInsideTheFrame)
{
    overpaint_white_on_black();
    // Fifteen cells of 4 columns make 60, from column 45 to 104. Baselines 14 rows apart let the
    // cells meet without a gap: rows -4 to 9 (clipped at 0), 10 to 23 and 24 to 37.
    const std::string blanks(15, ' ');
    for (LONG y : {0, 14, 28}) {
        text(45, y, blanks);
    }
    std::set<std::pair<int, int>> white;
    for (const auto& p : changed(kMarker)) {
        EXPECT_EQ(raster().at(p.first, p.second), kWhite);
        white.insert(p);
    }
    // Every row that a status line's cells reach, at any of its three places, is wiped.
    for (LONG baseline : {6, 16, 27}) {
        for (int y = baseline - pmcore::font::kDescent; y < baseline - pmcore::font::kDescent + 14; ++y) {
            for (int x = 46; x < 105; ++x) {
                EXPECT_TRUE(white.count({x, y})) << x << "," << y;
            }
        }
    }
    // The cells of the three rows reach from 4 rows below their baselines to 9 above.
    EXPECT_EQ(white.size(), 60u * 38u) << "columns 45 to 104, rows 0 to 37, nothing else";

    raster().fill(kMarker);
    // W uses the full cell width, so this is the widest status of fourteen characters. It ends at
    // column 46 + 56 - 1 = 101, short of the frame line in column 109.
    text(46, 16, std::string(14, 'W'));
    int rightmost = 0;
    for (const auto& p : changed(kMarker)) {
        rightmost = std::max(rightmost, p.first);
    }
    EXPECT_EQ(rightmost, 46 + 14 * 4 - 1);
    EXPECT_LT(rightmost, 109);
}

TEST_F(GpiTest, BackgroundMixDecidesWhetherCellsAreFilled)
{
    struct Case {
        const char* name;
        LONG mix;
        bool overpaint;
    };
    const Case cases[] = {{"overpaint", BM_OVERPAINT, true}, {"leave alone", BM_LEAVEALONE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raster().fill(kMarker);
        // Neither colour is the black or white used elsewhere, so swapped or ignored colours show
        // up in the comparison.
        ASSERT_TRUE(GpiSetColor(hps, CLR_RED));
        ASSERT_TRUE(GpiSetBackColor(hps, CLR_BLUE));
        ASSERT_TRUE(GpiSetBackMix(hps, c.mix));
        text(10, 10, "Aw");
        pmcore::Raster want = blank();
        reference_text(want, 10, 10, "Aw", kRed, 0x0000FF, c.overpaint);
        EXPECT_EQ(raster_differences(raster(), want), "");
    }
}

TEST_F(GpiTest, ANewPresentationSpaceLeavesTheBackgroundAlone)
{
    // Draws without setting anything first, so the expected picture pins the defaults: black
    // characters and untouched cells.
    text(10, 10, "x");
    pmcore::Raster want = blank();
    reference_text(want, 10, 10, "x", kBlack, kWhite, false);
    EXPECT_EQ(raster_differences(raster(), want), "");
}

TEST_F(GpiTest, CharactersOutsideTheFontShowAsABox)
{
    overpaint_white_on_black();
    // The last two are negative where char is signed, so the drawing call must treat them as
    // unsigned codes to arrive at the placeholder.
    const std::string odd = {'\x01', '\n', '\x7f', '\xc4', '\xff'};
    text(20, 20, odd);
    const pmcore::font::Glyph& box = pmcore::font::placeholder();
    for (std::size_t i = 0; i < odd.size(); ++i) {
        for (int row = 0; row < pmcore::font::kCellHeight; ++row) {
            for (int col = 0; col < pmcore::font::kCellWidth; ++col) {
                const int x = 20 + static_cast<int>(i) * 4 + col;
                // Character i starts at column 20 + 4 * i, and the bottom row of its cell lies
                // kDescent rows below the baseline.
                EXPECT_EQ(raster().at(x, 20 - pmcore::font::kDescent + row),
                          box.pixel(col, row) ? kBlack : kWhite)
                    << "character " << i << " at " << col << "," << row;
            }
        }
    }
    EXPECT_FALSE(changed(kMarker).empty());
}

// The point is where the baseline starts: letters stand on its row, descenders go below it,
// and nothing of the text reaches left of it.
TEST_F(GpiTest, TextStandsOnTheBaselineThroughThePoint)
{
    struct Case {
        std::string text;
        int lowest; // lowest row with a black pixel
    };
    // The baseline row itself holds the feet of the letters, so the lowest row is 6. The
    // descenders reach three rows further down, to row 3.
    const Case cases[] = {{"mails", 6}, {"Net", 6}, {"123", 6}, {"gypq", 6 - 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        overpaint_white_on_black();
        text(46, 6, std::string(15, ' ')); // wipes the case before
        text(46, 6, c.text);
        // Both start beyond the raster, so if nothing is drawn, lowest stays at 1000 and the check
        // on it fails.
        int lowest = 1000, leftmost = 1000;
        for (int y = 0; y < raster().height; ++y) {
            for (int x = 0; x < raster().width; ++x) {
                if (raster().at(x, y) == kBlack) {
                    lowest = std::min(lowest, y);
                    leftmost = std::min(leftmost, x);
                }
            }
        }
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_GE(leftmost, 46);
    }
}

TEST_F(GpiTest, NoCharactersDrawNothing)
{
    overpaint_white_on_black();
    const POINTL at{10, 10};
    // With a count of zero the text pointer may be null and the call succeeds. A null pointer with
    // a count of 2 is refused further down.
    EXPECT_EQ(GpiCharStringAt(hps, &at, 0, nullptr), 1);
    EXPECT_TRUE(changed(kMarker).empty());
}

TEST_F(GpiTest, ThePolyLineThroughTheCornersIsTheFrame)
{
    // The first point equals the position set by GpiMove, so the first segment has no length and
    // the other four are the edges. The far corner is (109, 41) because a 110 by 42 raster counts
    // from 0.
    const POINTL pa[5] = {{0, 0}, {109, 0}, {109, 41}, {0, 41}, {0, 0}};
    ASSERT_TRUE(GpiMove(hps, &pa[0]));
    ASSERT_EQ(GpiPolyLine(hps, 5, pa), 1);
    for (int y = 0; y < 42; ++y) {
        for (int x = 0; x < 110; ++x) {
            const bool edge = x == 0 || x == 109 || y == 0 || y == 41;
            EXPECT_EQ(raster().at(x, y), edge ? kBlack : kMarker) << x << "," << y;
        }
    }
}

TEST_F(GpiTest, PolyLinesStartAtTheCurrentPositionAndMoveIt)
{
    const POINTL start{10, 10};
    ASSERT_TRUE(GpiMove(hps, &start));
    const POINTL right{20, 10};
    ASSERT_EQ(GpiPolyLine(hps, 1, &right), 1);
    const POINTL up{20, 15};
    // No move comes before this line, so it can only start at (20, 10) if the first one left the
    // current position at its end.
    ASSERT_EQ(GpiPolyLine(hps, 1, &up), 1);
    std::set<std::pair<int, int>> want;
    for (int x = 10; x <= 20; ++x) {
        want.insert({x, 10});
    }
    for (int y = 10; y <= 15; ++y) {
        want.insert({20, y});
    }
    const auto got = changed(kMarker);
    EXPECT_EQ((std::set<std::pair<int, int>>(got.begin(), got.end())), want);

    // Text moves the current position on to the end of the string.
    raster().fill(kMarker);
    text(30, 5, "ab");
    // Wipes the letters so that just the next line is left to look at. Two cells of 4 columns from
    // column 30 put its start at column 38.
    raster().fill(kMarker);
    const POINTL end{40, 5};
    ASSERT_EQ(GpiPolyLine(hps, 1, &end), 1);
    const auto line = changed(kMarker);
    ASSERT_FALSE(line.empty());
    // The pixels are collected row by row from left to right, so for a horizontal line the first
    // and last entries are its two ends.
    EXPECT_EQ(line.front(), std::make_pair(38, 5));
    EXPECT_EQ(line.back(), std::make_pair(40, 5));
}

// A one-pixel line: both ends, one pixel for each step along the longer axis, never more
// than half a pixel off the ideal line, and no gaps.
void expect_thin_line(const std::vector<std::pair<int, int>>& pixels, POINTL a, POINTL b, int width,
                      int height)
{
    const long long dx = static_cast<long long>(b.x) - a.x;
    const long long dy = static_cast<long long>(b.y) - a.y;
    // The longer axis is the one stepped along, and an exact diagonal counts as running along x.
    // The checks below use major for that axis and minor for the other.
    const bool x_major = std::llabs(dx) >= std::llabs(dy);
    std::set<long long> majors;
    for (const auto& [x, y] : pixels) {
        const long long major = x_major ? x : y;
        EXPECT_TRUE(majors.insert(major).second) << "two pixels at " << major;
        // A line of a single point has no direction, and going on would divide by zero.
        if (dx == 0 && dy == 0) {
            continue;
        }
        const double t =
            static_cast<double>(major - (x_major ? a.x : a.y)) / static_cast<double>(x_major ? dx : dy);
        // For the line from (0, 0) to (9, 3), column 4 gives t = 4/9 and an ideal row of about
        // 1.33, so a pixel in row 1 passes and one in row 2 does not. The small allowance below
        // absorbs floating-point error in exact halves.
        const double ideal = (x_major ? a.y : a.x) + t * static_cast<double>(x_major ? dy : dx);
        EXPECT_LE(std::fabs((x_major ? y : x) - ideal), 0.5 + 1e-9) << x << "," << y;
    }
    // Every step along the longer axis that lies inside the raster has its pixel.
    const long long from = std::min<long long>(x_major ? a.x : a.y, x_major ? b.x : b.y);
    const long long to = std::max<long long>(x_major ? a.x : a.y, x_major ? b.x : b.y);
    long long inside = 0;
    // Limiting the steps to the raster keeps the line of 200 million columns down to 110 passes.
    for (long long m = std::max<long long>(from, 0);
         m <= std::min<long long>(to, (x_major ? width : height) - 1); ++m) {
        const double t = (x_major ? dx : dy) == 0 ? 0.0
                                                  : static_cast<double>(m - (x_major ? a.x : a.y)) /
                                                        static_cast<double>(x_major ? dx : dy);
        const double minor = (x_major ? a.y : a.x) + t * static_cast<double>(x_major ? dy : dx);
        // A step counts when its ideal point rounds to a row or column inside the raster. The line
        // from (-50, -20) to (200, 60) enters at column 11, where the ideal row is -0.48, and has
        // 99 such steps up to column 109.
        if (minor > -0.5 && minor < (x_major ? height : width) - 0.5) {
            ++inside;
        }
    }
    // One pixel of slack is left because an ideal point exactly between two rows at the border may
    // round in or out.
    EXPECT_NEAR(static_cast<double>(pixels.size()), static_cast<double>(inside), 1.0);
}

TEST_F(GpiTest, LinesAreOnePixelWideWithBothEndsAndAreClipped)
{
    struct Case {
        POINTL a, b;
        bool ends_inside;
    };
    // Both directions, steep and flat lines, a single point and a diagonal. In the last case the
    // ideal row is exactly 5.5 at column 0 and slightly above it from column 1 on, so the pixels
    // there must lie in row 6: clipping has to keep the slope exact over the whole length.
    const Case cases[] = {
        {{0, 0}, {9, 3}, true},         {{9, 3}, {0, 0}, true},
        {{5, 5}, {2, 30}, true},        {{30, 30}, {10, 20}, true},
        {{7, 7}, {7, 7}, true},         {{0, 41}, {109, 0}, true},
        {{3, 4}, {13, 14}, true},       {{-50, -20}, {200, 60}, false},
        {{60, 100}, {40, -100}, false}, {{-100000000, 5}, {100000000, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.x) + "," + std::to_string(c.a.y) + " to " + std::to_string(c.b.x) +
                     "," + std::to_string(c.b.y));
        raster().fill(kMarker);
        ASSERT_TRUE(GpiMove(hps, &c.a));
        ASSERT_EQ(GpiPolyLine(hps, 1, &c.b), 1);
        const auto pixels = changed(kMarker);
        for (const auto& [x, y] : pixels) {
            EXPECT_EQ(raster().at(x, y), kBlack);
        }
        // The clipped lines end outside the raster, where there is no pixel to read.
        if (c.ends_inside) {
            EXPECT_EQ(raster().at(c.a.x, c.a.y), kBlack);
            EXPECT_EQ(raster().at(c.b.x, c.b.y), kBlack);
        }
        EXPECT_FALSE(pixels.empty());
        expect_thin_line(pixels, c.a, c.b, 110, 42);
    }
}

TEST_F(GpiTest, LinesTakeTheForegroundColour)
{
    ASSERT_TRUE(GpiSetColor(hps, CLR_RED));
    const POINTL a{1, 1}, b{5, 1};
    ASSERT_TRUE(GpiMove(hps, &a));
    ASSERT_EQ(GpiPolyLine(hps, 1, &b), 1);
    for (int x = 1; x <= 5; ++x) {
        EXPECT_EQ(raster().at(x, 1), kRed);
    }
}

TEST_F(GpiTest, BadArgumentsAreRefusedAndDrawNothing)
{
    const POINTL inside{5, 5};
    const POINTL too_far{1 << 30, 5};
    // The first point is fine and the second is not. The raster must stay untouched, so the whole
    // list has to be checked before the first segment is drawn.
    const POINTL points[2] = {{1, 1}, {1 << 30, 1}};
    struct Case {
        const char* name;
        std::function<LONG()> call;
    };
    const Case cases[] = {
        {"background mix", [&] { return static_cast<LONG>(GpiSetBackMix(hps, 7)); }},
        {"negative count", [&] { return GpiCharStringAt(hps, &inside, -1, "x"); }},
        {"no start point", [&] { return GpiCharStringAt(hps, nullptr, 1, "x"); }},
        {"no characters", [&] { return GpiCharStringAt(hps, &inside, 2, nullptr); }},
        {"start beyond the coordinate space", [&] { return GpiCharStringAt(hps, &too_far, 1, "x"); }},
        {"no point to move to", [&] { return static_cast<LONG>(GpiMove(hps, nullptr)); }},
        {"move beyond the coordinate space", [&] { return static_cast<LONG>(GpiMove(hps, &too_far)); }},
        {"no points", [&] { return GpiPolyLine(hps, 0, points); }},
        {"null points", [&] { return GpiPolyLine(hps, 1, nullptr); }},
        {"a point beyond the coordinate space", [&] { return GpiPolyLine(hps, 2, points); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one expected code, so each must start without an error on record.
        pmcore::clear_error();
        // The calls that return a truth value are cast to LONG, since failure is 0 for both kinds.
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_PARAMETER);
        EXPECT_TRUE(changed(kMarker).empty());
    }
}

TEST_F(GpiTest, CallsOnAnUnknownOrEndedPresentationSpaceFail)
{
    const POINTL at{5, 5};
    const HPS ended = hps;
    ASSERT_TRUE(WinEndPaint(ended));
    // Covers the null handle, one that was valid until just now and one that was never given out.
    // TearDown copes with the ended space because it looks the handle up first.
    for (HPS bad : {HPS{0}, ended, ended + 1000}) {
        const std::function<LONG()> calls[] = {
            [&] { return static_cast<LONG>(GpiSetColor(bad, CLR_BLACK)); },
            [&] { return static_cast<LONG>(GpiSetBackColor(bad, CLR_WHITE)); },
            [&] { return static_cast<LONG>(GpiSetBackMix(bad, BM_OVERPAINT)); },
            [&] { return GpiCharStringAt(bad, &at, 1, "x"); },
            [&] { return static_cast<LONG>(GpiMove(bad, &at)); },
            [&] { return GpiPolyLine(bad, 1, &at); },
        };
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE("handle " + std::to_string(bad) + ", call " + std::to_string(i));
            pmcore::clear_error();
            EXPECT_EQ(calls[i](), 0);
            EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_HPS);
        }
    }
}

} // namespace
