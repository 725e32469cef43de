// GpiLoadBitmap, WinDrawBitmap and GpiDeleteBitmap: the stored form decoded from the bound
// resources, damaged resources refused, and bitmaps drawn into the window's raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drawing_fixture.h"
#include "picture_sources.h"
#include "pm/testing.h"
#include "pmcore/errors.h"
#include "resources.h"

namespace {

// Adds shorthand for loading, drawing and reading error text on top of the window and presentation
// space that DrawingTest opens. The tests pair an entry of kStoredPictures with the id used to
// load it, so the order of that table matters here.
class BitmapTest : public DrawingTest {
  protected:
    void TearDown() override
    {
        // A table bound in a test body is a local array there, so the binding is dropped before
        // the base class takes the window down and does not reach the next test.
        PmBindResources(nullptr, 0);
        DrawingTest::TearDown();
    }

    // The defaults are the stored pictures' own size. Zero is returned on failure, and the reason
    // is then read with WinGetLastError or error_text.
    HBITMAP load(ULONG id, LONG width = 40, LONG height = 40)
    {
        return GpiLoadBitmap(hps, NULLHANDLE, id, width, height);
    }
    // A fatal assertion in a helper leaves just the helper, so after a failed draw the calling
    // test goes on and its pixel comparison fails as well. The point is taken by value because the
    // call wants its address.
    void draw(HBITMAP hbm, POINTL at, const RECTL* src = nullptr)
    {
        ASSERT_TRUE(WinDrawBitmap(hps, hbm, src, &at, 0, 0, DBM_NORMAL));
    }
    // Follows two offsets from the start of the error block: offaoffszMsg leads to an array of
    // offsets, and its first entry leads to the message text. The text is copied into a string
    // before the block is freed. No error information gives an empty string.
    std::string error_text()
    {
        PERRINFO info = WinGetErrorInfo(hab);
        if (info == nullptr) {
            return {};
        }
        const auto* block = reinterpret_cast<const char*>(info);
        ULONG text_at = 0;
        // Copying the offset out byte by byte needs no assumption about its alignment inside the
        // block.
        std::memcpy(&text_at, block + info->offaoffszMsg, sizeof text_at);
        std::string text = block + text_at;
        WinFreeErrorInfo(info);
        return text;
    }
};

// The colour of source pixel (x, y) counted from the picture's bottom row, as drawn.
std::uint32_t source_rgb(const pictures::Picture& source, int x, int y_from_bottom)
{
    // The source picture counts its rows from the top, the raster from the bottom, so drawn row 0
    // is source row 39 and drawn row 39 is source row 0.
    return source.colour_at(x, 39 - y_from_bottom).rgb();
}

TEST_F(BitmapTest, EachPictureDecodesToThePixelsOfItsSource)
{
    bind_yotra_resources();
    // The bitmaps stay loaded through the loop, so a handle given out twice would name two live
    // pictures.
    std::set<HBITMAP> handles;
    for (const StoredPicture& stored : kStoredPictures) {
        SCOPED_TRACE(stored.source);
        const pictures::Picture source = picture_source(stored);
        const HBITMAP hbm = load(stored.id);
        ASSERT_NE(hbm, 0u);
        EXPECT_TRUE(handles.insert(hbm).second) << "handles are distinct";
        raster().fill(kMarker);
        // At (1, 1) the picture fills columns and rows 1 to 40 of the 110 by 42 raster. That
        // leaves a border of marker pixels on all four sides, which shows a picture that is
        // shifted or too large by one.
        draw(hbm, {1, 1});
        int mismatches = 0;
        for (int y = 0; y < raster().height; ++y) {
            for (int x = 0; x < raster().width; ++x) {
                const bool inside = x >= 1 && x <= 40 && y >= 1 && y <= 40;
                const std::uint32_t want = inside ? source_rgb(source, x - 1, y - 1) : kMarker;
                // Adding the comparison as 0 or 1 yields a single count for the picture instead of
                // up to 4620 separate failures.
                mismatches += raster().at(x, y) != want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(BitmapTest, DeletedBitmapsAreGoneAndOthersStay)
{
    bind_yotra_resources();
    const HBITMAP first = load(ID_BMP_FAULT);
    // The same picture is loaded twice to show that the two handles have separate lifetimes:
    // deleting the first must not take the second one's pixels away.
    const HBITMAP second = load(ID_BMP_FAULT);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(GpiDeleteBitmap(first));
    EXPECT_FALSE(GpiDeleteBitmap(first));
    POINTL at{0, 0};
    EXPECT_FALSE(WinDrawBitmap(hps, first, nullptr, &at, 0, 0, DBM_NORMAL));
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_BITMAP_NOT_VALID);
    EXPECT_TRUE(WinDrawBitmap(hps, second, nullptr, &at, 0, 0, DBM_NORMAL));
    // Loaded after the first handle was freed, when a reused number would be most likely. With
    // reuse, a stale handle could quietly draw a different bitmap.
    const HBITMAP third = load(ID_BMP_FAULT);
    EXPECT_NE(third, first) << "handles are not reused";
}

// Damaged copies of a stored picture, each bound in a buffer of exactly its own size so that
// a read past the end shows up under the address sanitizer.
TEST_F(BitmapTest, DamagedResourcesAreRefusedWithErrorInformation)
{
    using Bytes = std::vector<std::uint8_t>;
    // Writes a 32-bit value lowest byte first, as the bitmap headers store it: put32(b, 22, 41)
    // leaves 41, 0, 0, 0 in bytes 22 to 25. The buffer must already reach that far, since nothing
    // is appended.
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    auto put16 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    struct Case {
        const char* name;
        const StoredPicture* picture;
        std::function<void(Bytes&)> damage;
    };
    // The 4-bit and the 8-bit picture. Several cases depend on the depth: an 8-bit row of 40
    // pixels takes 40 bytes, a 4-bit row takes 20.
    const StoredPicture* four = &kStoredPictures[2];
    const StoredPicture* eight = &kStoredPictures[0];
    // Offsets are those of a bitmap file header (size at 2, pixel offset at 10) and the info
    // header behind it (own size 14, width 18, height 22, planes 26, bits 28, compression 30,
    // colours used 46). Several values sit just over a limit. Width 41 at 4 bits needs 21 bytes,
    // padded to 24, so 40 rows want 960 bytes where 800 are stored. Sixteen palette entries end at
    // 54 + 64 = 118, and pixels at 54 + 60 = 114 would overlap the last. Adding 16 or more to
    // 0xFFFFFFF0 wraps in 32 bits.
    const Case cases[] = {
        {"wrong magic", four, [](Bytes& b) { b[1] = 'A'; }},
        {"12-byte info header", four, [&](Bytes& b) { put32(b, 14, 12); }},
        {"64-byte info header", eight, [&](Bytes& b) { put32(b, 14, 64); }},
        {"no width", four, [&](Bytes& b) { put32(b, 18, 0); }},
        {"no height", eight, [&](Bytes& b) { put32(b, 22, 0); }},
        {"width beyond the data", four, [&](Bytes& b) { put32(b, 18, 41); }},
        {"height beyond the data", eight, [&](Bytes& b) { put32(b, 22, 41); }},
        {"enormous width", four, [&](Bytes& b) { put32(b, 18, 0xFFFFFFFF); }},
        {"two planes", four, [&](Bytes& b) { put16(b, 26, 2); }},
        {"24 bits per pixel", eight, [&](Bytes& b) { put16(b, 28, 24); }},
        {"8 bits claimed for a 4-bit picture", four, [&](Bytes& b) { put16(b, 28, 8); }},
        {"compressed", eight, [&](Bytes& b) { put32(b, 30, 1); }},
        {"pixels inside the palette", four, [&](Bytes& b) { put32(b, 10, 54 + 4 * 15); }},
        {"pixels past the end", four, [&](Bytes& b) { put32(b, 10, static_cast<std::uint32_t>(b.size())); }},
        {"pixel offset wraps around", eight, [&](Bytes& b) { put32(b, 10, 0xFFFFFFF0); }},
        {"file size beyond the resource", four,
         [&](Bytes& b) { put32(b, 2, static_cast<std::uint32_t>(b.size() + 1)); }},
        {"more palette entries than indices", four, [&](Bytes& b) { put32(b, 46, 17); }},
        {"pixel names a missing palette entry", four, [&](Bytes& b) { put32(b, 46, 2); }},
        {"last byte missing", four, [](Bytes& b) { b.pop_back(); }},
        {"last row missing", eight, [](Bytes& b) { b.resize(b.size() - 40); }},
        {"header only", eight, [](Bytes& b) { b.resize(54); }},
        {"shorter than the header", four, [](Bytes& b) { b.resize(53); }},
        {"two bytes", four, [](Bytes& b) { b.resize(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes intact(c.picture->bytes, c.picture->bytes + c.picture->size);
        Bytes damaged = intact;
        c.damage(damaged);
        auto intact_copy = std::make_unique<std::uint8_t[]>(intact.size());
        std::memcpy(intact_copy.get(), intact.data(), intact.size());
        // A shortened vector keeps its old capacity, so a read past its end could still land in
        // owned memory. A separate allocation of the exact size has no such slack.
        auto damaged_copy = std::make_unique<std::uint8_t[]>(damaged.size());
        std::memcpy(damaged_copy.get(), damaged.data(), damaged.size());
        // The intact copy goes through the same table and the same kind of buffer, so a refusal of
        // 501 can be put down to the damage alone.
        const RESOURCE table[] = {
            {RT_BITMAP, 500, intact_copy.get(), intact.size()},
            {RT_BITMAP, 501, damaged_copy.get(), damaged.size()},
        };
        PmBindResources(table, 2);
        EXPECT_NE(load(500), 0u) << "the undamaged copy loads";
        // Cleared so that the error code and text checked below come from loading the damaged
        // copy.
        pmcore::clear_error();
        EXPECT_EQ(load(501), 0u);
        EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_BITMAP_NOT_VALID);
        EXPECT_FALSE(error_text().empty());
        // The table and both buffers die at the end of this pass, so the binding has to go first.
        PmBindResources(nullptr, 0);
    }
}

TEST_F(BitmapTest, AnEmptyResourceIsRefused)
{
    // The entry exists but has no bytes. The expected code is therefore that of an invalid bitmap,
    // not that of a resource that was not found.
    const RESOURCE table[] = {{RT_BITMAP, 500, nullptr, 0}};
    PmBindResources(table, 1);
    EXPECT_EQ(load(500), 0u);
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_BITMAP_NOT_VALID);
}

TEST_F(BitmapTest, MissingResourcesAreReported)
{
    bind_yotra_resources();
    struct Case {
        const char* name;
        HMODULE module;
        ULONG id;
    };
    const Case cases[] = {
        {"unknown id", NULLHANDLE, 104},
        {"the dialog's id", NULLHANDLE, 200},
        {"another module", 7, ID_BMP_MAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases expect the same code, so without this a later one could pass on the error left
        // by the one before.
        pmcore::clear_error();
        EXPECT_EQ(GpiLoadBitmap(hps, c.module, c.id, 40, 40), 0u);
        EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_RESOURCE_NOT_FOUND);
    }
    PmBindResources(nullptr, 0);
    EXPECT_EQ(load(ID_BMP_MAIL), 0u) << "nothing bound";
}

TEST_F(BitmapTest, LoadingNeedsAPresentationSpaceAndASensibleSize)
{
    bind_yotra_resources();
    EXPECT_EQ(GpiLoadBitmap(hps + 1000, NULLHANDLE, ID_BMP_MAIL, 40, 40), 0u);
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_HPS);
    EXPECT_EQ(load(ID_BMP_MAIL, -1, 40), 0u);
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_PARAMETER);
    EXPECT_EQ(load(ID_BMP_MAIL, 40, 100000), 0u);
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_PARAMETER);
}

TEST_F(BitmapTest, InjectedFailureHitsTheArmedPictureOnly)
{
    bind_yotra_resources();
    // Arms one failure for this picture id, with error information. Loading another picture in
    // between must neither fail nor use it up, and the second load of the armed picture succeeds
    // again.
    desktop.fail(pmcore::Call::GpiLoadBitmap, {true, true, 0}, 1, ID_BMP_FAULT);
    EXPECT_NE(load(ID_BMP_MAIL), 0u);
    pmcore::clear_error();
    EXPECT_EQ(load(ID_BMP_FAULT), 0u);
    EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_CALL_FAILED);
    EXPECT_NE(load(ID_BMP_FAULT), 0u) << "armed once";
}

// The fault is asked before anything else: with nothing bound, a fault without error
// information still leaves none (the missing resource would have left some).
TEST_F(BitmapTest, InjectedFailureComesFirst)
{
    PmBindResources(nullptr, 0);
    desktop.fail(pmcore::Call::GpiLoadBitmap, {true, false, 0}, 1, ID_BMP_MAIL);
    // With an error already on record, the null at the end also shows that the failing call wiped
    // the earlier one rather than leaving it to be mistaken for its own.
    pmcore::set_error(pmcore::PMERR_CALL_FAILED, "earlier");
    EXPECT_EQ(load(ID_BMP_MAIL), 0u);
    EXPECT_EQ(WinGetErrorInfo(hab), nullptr);
}

// The program asks for each picture at its own size; zero means the same. Other sizes would
// need stretching, which the stand-in does not do: they are refused, not drawn wrong.
TEST_F(BitmapTest, OnlyItsOwnSizeIsLoadedAndZeroMeansItsOwn)
{
    bind_yotra_resources();
    const pictures::Picture source = picture_source(kStoredPictures[3]);
    struct Case {
        LONG width, height;
        bool loads;
    };
    // Zero stands for the picture's own size in each direction separately, so 40 by 0 loads. The
    // 40 by 41 case is off by one in a single direction.
    const Case cases[] = {{40, 40, true},  {0, 0, true},    {40, 0, true},  {0, 40, true},
                          {20, 20, false}, {80, 40, false}, {40, 41, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        pmcore::clear_error();
        const HBITMAP hbm = load(ID_BMP_NEUTRAL, c.width, c.height);
        if (!c.loads) {
            EXPECT_EQ(hbm, 0u);
            EXPECT_EQ(WinGetLastError(hab), pmcore::PMERR_INVALID_PARAMETER);
            continue;
        }
        ASSERT_NE(hbm, 0u);
        raster().fill(kMarker);
        draw(hbm, {0, 0});
        int mismatches = 0;
        for (int y = 0; y < raster().height; ++y) {
            for (int x = 0; x < raster().width; ++x) {
                const std::uint32_t want = x < 40 && y < 40 ? source_rgb(source, x, y) : kMarker;
                mismatches += raster().at(x, y) != want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(BitmapTest, DrawingIsClippedToTheWindow)
{
    bind_yotra_resources();
    const pictures::Picture source = picture_source(kStoredPictures[2]);
    const HBITMAP hbm = load(ID_BMP_FAULT);
    ASSERT_NE(hbm, 0u);
    struct Case {
        const char* name;
        POINTL at;
    };
    // At (90, 20) columns 90 to 109 show source columns 0 to 19, and rows 20 to 41 show source
    // rows 0 to 21. At (-30, -25) columns 0 to 9 show source columns 30 to 39, and rows 0 to 14
    // show source rows 25 to 39. The last case must leave the marker everywhere.
    const Case cases[] = {
        {"inside", {5, 1}},
        {"over the right and top edges", {90, 20}},
        {"over the left and bottom edges", {-30, -25}},
        {"far outside", {1000000, -1000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raster().fill(kMarker);
        draw(hbm, c.at);
        int mismatches = 0;
        for (int y = 0; y < raster().height; ++y) {
            for (int x = 0; x < raster().width; ++x) {
                const long long sx = x - static_cast<long long>(c.at.x);
                const long long sy = y - static_cast<long long>(c.at.y);
                const bool inside = sx >= 0 && sx < 40 && sy >= 0 && sy < 40;
                const std::uint32_t want =
                    inside ? source_rgb(source, static_cast<int>(sx), static_cast<int>(sy)) : kMarker;
                mismatches += raster().at(x, y) != want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(BitmapTest, DrawingRefusesWhatItCannotDo)
{
    bind_yotra_resources();
    const HBITMAP hbm = load(ID_BMP_MAIL);
    ASSERT_NE(hbm, 0u);
    POINTL at{1, 1};
    // Lies wholly inside the 40 by 40 picture, so it is refused for being a source rectangle and
    // not for its bounds.
    const RECTL part{10, 12, 25, 30};
    struct Case {
        const char* name;
        HPS hps;
        HBITMAP hbm;
        const RECTL* src;
        const POINTL* at;
        ULONG flags;
        ERRORID error;
    };
    // Each case spoils one argument and keeps the others valid, which ties the expected code to
    // that argument.
    const Case cases[] = {
        {"unknown presentation space", hps + 1000, hbm, nullptr, &at, DBM_NORMAL, pmcore::PMERR_INVALID_HPS},
        {"unknown bitmap", hps, hbm + 1000, nullptr, &at, DBM_NORMAL, pmcore::PMERR_BITMAP_NOT_VALID},
        {"no target point", hps, hbm, nullptr, nullptr, DBM_NORMAL, pmcore::PMERR_INVALID_PARAMETER},
        {"flags other than DBM_NORMAL", hps, hbm, nullptr, &at, 0x0004, pmcore::PMERR_INVALID_PARAMETER},
        {"a source rectangle", hps, hbm, &part, &at, DBM_NORMAL, pmcore::PMERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(WinDrawBitmap(c.hps, c.hbm, c.src, c.at, 0, 0, c.flags));
        EXPECT_EQ(WinGetLastError(hab), c.error);
        // No draw succeeds in this test, so the marker from SetUp must still fill the raster.
        EXPECT_TRUE(changed(kMarker).empty());
    }
}

} // namespace
