// The four pictures in their stored form: generated from their sources, with the header,
// palette and pixel layout the resources must have, and showing what they should show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "picture_sources.h"

namespace {

// Checks the byte arrays listed in kStoredPictures from two sides: against what pictures::encode
// makes of their sources, and against header values, palette entries and pixel positions written
// out here by hand. The first test compares whole arrays, so the later ones that look only at a
// source's colours also speak for the stored bytes. Tests that walk raw bytes rely on one layout:
// 54 header bytes, then the palette, then the rows. The last test leaves the arrays alone and
// feeds broken text files to the readers.
std::uint32_t field(const unsigned char* bytes, std::size_t offset, std::size_t size)
{
    std::uint32_t value = 0;
    // The stored values have their low byte first, so the loop starts at the highest byte and
    // shifts it up: 36 04 00 00 (hex) gives 0x436, which is 1078. Counting down from size and
    // reading at i - 1 keeps the unsigned index from wrapping below zero.
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | bytes[offset + i - 1];
    }
    return value;
}

TEST(StoredPictures, CommittedBytesAreTheGeneratorOutputOfTheirSources)
{
    // Matched by position: this list must keep the order of kStoredPictures and be at least as
    // long, since arrays[i] has no bounds check.
    const char* arrays[] = {"picture_mail", "picture_nomail", "picture_fault", "picture_neutral"};
    for (std::size_t i = 0; i < std::size(kStoredPictures); ++i) {
        const StoredPicture& stored = kStoredPictures[i];
        SCOPED_TRACE(stored.source);
        const pictures::Picture source = picture_source(stored);
        EXPECT_EQ(source.id, stored.id);
        EXPECT_EQ(source.bits, stored.bits);
        EXPECT_EQ(source.array, arrays[i]);
        EXPECT_EQ(source.width(), 40);
        EXPECT_EQ(source.height(), 40);
        const std::vector<std::uint8_t> generated = pictures::encode(source);
        // Has to stop the test on a difference, because std::equal below reads generated.size()
        // bytes from the stored array and would run past a shorter one.
        ASSERT_EQ(generated.size(), stored.size);
        EXPECT_TRUE(std::equal(generated.begin(), generated.end(), stored.bytes))
            << "res/pictures.cpp is out of date: build the target `pictures`";
    }
}

TEST(StoredPictures, HeaderHoldsTheValuesOfTheStoredForm)
{
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t size;
        std::uint32_t value_8bpp;
        std::uint32_t value_4bpp;
    };
    // offBits is where the pixels start: 14 + 40 + 256 * 4 = 1078 at 8 bits and 14 + 40 + 16 * 4 =
    // 118 at 4 bits. It and cBitCount are the two values that differ between the depths. cbSize
    // and cbImage are expected to be 0, so a reader cannot take the length from them.
    const Field fields[] = {
        {"usType", 0, 2, 'B' | ('M' << 8), 'B' | ('M' << 8)},
        {"cbSize", 2, 4, 0, 0},
        {"xHotspot", 6, 2, 0, 0},
        {"yHotspot", 8, 2, 0, 0},
        {"offBits", 10, 4, 1078, 118},
        {"cbFix", 14, 4, 40, 40},
        {"cx", 18, 4, 40, 40},
        {"cy", 22, 4, 40, 40},
        {"cPlanes", 26, 2, 1, 1},
        {"cBitCount", 28, 2, 8, 4},
        {"ulCompression", 30, 4, 0, 0},
        {"cbImage", 34, 4, 0, 0},
        {"cxResolution", 38, 4, 3618, 3618},
        {"cyResolution", 42, 4, 3622, 3622},
        {"cclrUsed", 46, 4, 0, 0},
        {"cclrImportant", 50, 4, 0, 0},
    };
    for (const StoredPicture& stored : kStoredPictures) {
        for (const Field& f : fields) {
            SCOPED_TRACE(std::string(stored.source) + " " + f.name);
            EXPECT_EQ(field(stored.bytes, f.offset, f.size), stored.bits == 8 ? f.value_8bpp : f.value_4bpp);
        }
    }
}

TEST(StoredPictures, SizesAreHeaderPalettePlusFortyRows)
{
    // 54 + 1024 + 40 * 40 = 2678 at 8 bits, and 54 + 64 + 40 * 20 = 918 at 4 bits. The loop below
    // derives the same sums from each picture's depth.
    EXPECT_EQ(picture_8bpp_size, 2678u);
    EXPECT_EQ(picture_4bpp_size, 918u);
    for (const StoredPicture& stored : kStoredPictures) {
        SCOPED_TRACE(stored.source);
        const std::size_t palette = 4u << stored.bits; // 2^bits entries of four bytes
        // Gives 40 bytes at 8 bits and 20 at 4 bits. Both are multiples of four, as bitmap rows
        // have to be, so no padding is added; another width could need it.
        const std::size_t row = 40 * static_cast<std::size_t>(stored.bits) / 8;
        EXPECT_EQ(stored.size, 14 + 40 + palette + 40 * row);
    }
}

TEST(StoredPictures, ComputerPicturesCarryTheSixteenColourTable)
{
    // Written as red, green, blue from the high byte down, while the stored entries begin with
    // blue: 0x000080 is stored as 80 00 00 00.
    const std::uint32_t table[16] = {
        0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
        0xCCCCCC, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    };
    for (const StoredPicture& stored : kStoredPictures) {
        if (stored.bits != 4) {
            continue;
        }
        for (std::size_t i = 0; i < 16; ++i) {
            SCOPED_TRACE(std::string(stored.source) + " entry " + std::to_string(i));
            const unsigned char* entry = stored.bytes + 54 + 4 * i; // blue, green, red, options
            // Puts the three stored bytes back into the order of the table, so entry 9, stored as
            // FF 00 00, is built up with its first byte lowest and compares equal to 0x0000FF.
            EXPECT_EQ((std::uint32_t{entry[2]} << 16) | (std::uint32_t{entry[1]} << 8) | entry[0], table[i]);
            EXPECT_EQ(entry[3], 0);
        }
    }
}

TEST(StoredPictures, MailboxPicturesShareOnePalette)
{
    const unsigned char* mail = picture_mail + 54;
    const unsigned char* nomail = picture_nomail + 54;
    // 1024 bytes are all 256 entries of four bytes. With both palettes equal, the loop below needs
    // to look at the fourth bytes of only one of them.
    EXPECT_EQ(std::memcmp(mail, nomail, 1024), 0);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(mail[4 * i + 3], 0) << "fcOptions of entry " << i;
    }
}

// Restates the pixel layout from the sources, byte by byte: rows from the bottom up, one
// byte per pixel at 8 bits, two at 4 bits with the left pixel in the high half.
TEST(StoredPictures, RowsRunBottomUpWithTheLeftPixelInTheHighHalf)
{
    for (const StoredPicture& stored : kStoredPictures) {
        SCOPED_TRACE(stored.source);
        const pictures::Picture source = picture_source(stored);
        // Taken from the header's own offBits instead of a constant, so a header pointing to the
        // wrong place shows up as mismatching pixels too.
        const std::size_t pixels_at = field(stored.bytes, 10, 4);
        const std::size_t row_bytes = 40 * static_cast<std::size_t>(stored.bits) / 8;
        // Counts over the whole picture, so a shifted layout gives one failure per picture and not
        // up to 1600.
        int mismatches = 0;
        for (int top_y = 0; top_y < 40; ++top_y) {
            // top_y counts from the top, as index_at does, but the top row is stored last: top_y 0
            // lies 39 rows after pixels_at and top_y 39 lies right at it.
            const unsigned char* row =
                stored.bytes + pixels_at + static_cast<std::size_t>(39 - top_y) * row_bytes;
            for (int x = 0; x < 40; ++x) {
                unsigned index = 0;
                if (stored.bits == 8) {
                    index = row[x];
                } else {
                    // Two neighbours share a byte: x = 6 and x = 7 both read row[3], the first its
                    // high half and the second its low half.
                    index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
                }
                mismatches += index != source.index_at(x, top_y);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// What the pictures show, as far as colours and extent tell it.
TEST(StoredPictures, WhiteBackgroundAndSubjectFillingMostOfThePicture)
{
    for (const StoredPicture& stored : kStoredPictures) {
        SCOPED_TRACE(stored.source);
        const pictures::Picture source = picture_source(stored);
        std::map<std::uint32_t, int> counts;
        // The bounds start inside out, so the first pixel that is not white sets all four. A
        // wholly white picture would leave a width of -1 - 40 + 1 = -40 and fail the checks below.
        int left = 40, right = -1, top = 40, bottom = -1;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const std::uint32_t rgb = source.colour_at(x, y).rgb();
                ++counts[rgb];
                if (rgb != 0xFFFFFF) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // counts holds at least one colour after the loops, so the iterator can be dereferenced.
        // The map is ordered by colour and the first maximum wins, so in a tie white loses to a
        // darker colour and must lead outright.
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(most->first, 0xFFFFFFu) << "the background is white";
        // Both end columns count: a subject from column 5 to column 34 is 30 wide, the least that
        // passes.
        EXPECT_GE(right - left + 1, 30);
        EXPECT_GE(bottom - top + 1, 30);
    }
}

TEST(StoredPictures, EachPictureShowsTheColoursOfItsSubject)
{
    using Test = std::function<bool(std::uint32_t)>;
    // want is captured by value because the returned predicate outlives this call.
    auto exactly = [](std::uint32_t want) { return Test([want](std::uint32_t rgb) { return rgb == want; }); };
    // Black passes as well, having no green or blue either, which is why dark_red has to rule out
    // 0 itself.
    auto red = [](std::uint32_t rgb) { return (rgb & 0xFFFF) == 0; }; // only a red component
    const Test pure_red = exactly(0xFF0000);
    const Test dark_red = [red](std::uint32_t rgb) { return red(rgb) && rgb != 0 && rgb < 0xFF0000; };
    const Test black = exactly(0x000000);
    // Equal components strictly between 0 and 255, so black and the white background do not count
    // as grey.
    const Test grey = [](std::uint32_t rgb) {
        const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        return r == g && g == b && r > 0 && r < 255;
    };
    // Blue alone, from 1 to 0x5F. The 0x000080 of the sixteen-colour table is already too bright
    // for it.
    const Test navy = [](std::uint32_t rgb) { return rgb >> 8 == 0 && rgb != 0 && (rgb & 0xFF) < 0x60; };
    // The lower bound on red keeps out pure blue and the upper one keeps out white; green is not
    // looked at.
    const Test sky = [](std::uint32_t rgb) {
        return (rgb & 0xFF) >= 0xF0 && (rgb >> 16) >= 0x80 && (rgb >> 16) < 0xFF;
    };
    const Test light_grey = exactly(0xCCCCCC);
    const Test mid_grey = exactly(0x808080);
    const Test green = exactly(0x00FF00);

    // One matching pixel is enough for present, while absent demands that not a single pixel
    // matches. The absent lists tell the two pictures of a pair apart, such as the mailbox without
    // a letter's grey.
    struct Case {
        ULONG id;
        std::vector<std::pair<const char*, Test>> present;
        std::vector<std::pair<const char*, Test>> absent;
    };
    const Case cases[] = {
        {ID_BMP_MAIL,
         {{"pure red flag", pure_red},
          {"dark red shading", dark_red},
          {"black accents", black},
          {"grey shading of the letter", grey},
          {"dark navy", navy},
          {"light sky blue", sky}},
         {}},
        {ID_BMP_NOMAIL,
         {{"pure red flag", pure_red},
          {"dark red shading", dark_red},
          {"black post", black},
          {"dark navy", navy}},
         {{"a letter's grey", grey}}},
        {ID_BMP_FAULT,
         {{"red stroke", pure_red},
          {"black rims and cables", black},
          {"light grey monitors", light_grey},
          {"mid grey units", mid_grey},
          {"green power lights", green}},
         {}},
        {ID_BMP_NEUTRAL,
         {{"black rims and cable", black},
          {"light grey monitors", light_grey},
          {"mid grey units", mid_grey},
          {"green power lights", green}},
         {{"a red stroke", pure_red}}},
    };
    for (const Case& c : cases) {
        // Turns the id into an index, which works only while the ids are consecutive from
        // ID_BMP_MAIL and the table lists the pictures in that order.
        const StoredPicture& stored = kStoredPictures[c.id - ID_BMP_MAIL];
        const pictures::Picture source = picture_source(stored);
        auto shows = [&source](const Test& test) {
            for (int y = 0; y < 40; ++y) {
                for (int x = 0; x < 40; ++x) {
                    if (test(source.colour_at(x, y).rgb())) {
                        return true;
                    }
                }
            }
            return false;
        };
        for (const auto& [what, test] : c.present) {
            EXPECT_TRUE(shows(test)) << stored.source << " lacks " << what;
        }
        for (const auto& [what, test] : c.absent) {
            EXPECT_FALSE(shows(test)) << stored.source << " shows " << what;
        }
    }
}

// The generator refuses sources it cannot turn into a picture, naming file and line.
TEST(PictureSources, MalformedSourcesAreRefusedWithTheirPlace)
{
    // The process id keeps test runs that happen at the same time out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("yotra_pictures_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto write = [&folder](const char* name, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a reader opens it. Opening also truncates, so nothing of the previous case
        // remains.
        std::ofstream(folder / name, std::ios::binary) << text;
    };
    write("two.palette", ". 255 255 255 white\nK 0 0 0 black\n");
    const std::string head = "id 100\narray picture_x\nbits 4\npalette two.palette\npixels\n";
    struct Case {
        const char* name;
        std::string text;
        const char* expect; // part of the message
    };
    const Case cases[] = {
        {"unknown symbol", head + "..\n.x\n", "bad.picture:7:"},
        {"ragged rows", head + "..\n...\n", "rows differ"},
        {"no pixels", head, "no pixels"},
        {"bits", "id 100\narray a\nbits 2\npalette two.palette\npixels\n..\n", "bits must be 4 or 8"},
        {"missing id", "array a\nbits 4\npalette two.palette\npixels\n..\n", "before 'pixels'"},
        {"unknown key", "id 100\ncolour 3\n", "unknown key"},
        {"missing palette", "id 100\narray a\nbits 4\npalette none.palette\npixels\n..\n", "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("bad.picture", c.text);
        try {
            pictures::read_picture(folder / "bad.picture");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Checks the message and not just the throw, so a source refused for some other reason
            // than the intended one still fails.
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
        }
    }
    // Uses the symbol '.' twice. The second palette has the component 256, one more than a byte
    // can hold.
    write("bad.palette", ". 255 255 255\n. 0 0 0\n");
    EXPECT_THROW(pictures::read_palette(folder / "bad.palette"), std::runtime_error);
    write("bad.palette", ". 255 256 255\n");
    EXPECT_THROW(pictures::read_palette(folder / "bad.palette"), std::runtime_error);
    std::filesystem::remove_all(folder);
}

} // namespace
