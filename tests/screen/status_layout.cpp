/*
 * Compares the pixels of the notifier's client area with the layout that a status calls for and
 * puts the differences into words. The expected picture is decoded from the bitmap resource, while
 * the text is judged only by the rows in which black pixels stand, so no font is needed. Row 0 is
 * the bottom one here and in the stored bitmap alike, so nothing is flipped. The size is checked
 * first, since the later checks use fixed coordinates; after that, one call can report several
 * faults.
 */
#include "status_layout.h"

#include <cstring>
#include <sstream>

#include "pm/resources.h"
#include "resources.h"

namespace screen {
namespace {

std::uint32_t le32(const unsigned char* p)
{
    // Bytes 28 00 00 00 (hex) give 40. The top byte is made unsigned before its shift, because 128
    // or more would not fit a signed int there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct Line {
    const std::string* text;
    int baseline;
};

bool has_descender(const std::string& text)
{
    return text.find_first_of("gjpqy,;") != std::string::npos;
}

// Lowest and highest rows a line's letters may take: a few rows of descenders below the
// baseline, and no more than the 14 rows between two blank rows in all.
constexpr int kBelow = 4;
constexpr int kAbove = 12;

std::string at(int x, int y)
{
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

} // namespace

pmcore::Raster stored_picture(int id)
{
    bind_yotra_resources();
    const RESOURCE* r = PmFindResource(RT_BITMAP, static_cast<ULONG>(id));
    // A 14-byte file header and a 40-byte info header come before the colour table, and the fields
    // read below all lie in these 54 bytes.
    if (r == nullptr || r->size < 54) {
        return {};
    }
    const auto* b = static_cast<const unsigned char*>(r->data);
    const std::uint32_t off_bits = le32(b + 10);
    const int cx = static_cast<int>(le32(b + 18));
    const int cy = static_cast<int>(le32(b + 22));
    const int bits = le16(b + 28);
    // A negative height marks a bitmap stored top row first; it is refused with the rest, as the
    // loop below takes the first stored row for the bottom one.
    if ((bits != 8 && bits != 4) || cx <= 0 || cy <= 0) {
        return {};
    }
    // Stored rows are padded to whole 4-byte units: 40 pixels at 4 bits are 160 bits, so 20 bytes,
    // and at 8 bits 40 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(cx * bits + 31) / 32) * 4;
    if (off_bits + row_bytes * static_cast<std::size_t>(cy) > r->size) {
        return {};
    }
    pmcore::Raster out(cx, cy, 0);
    for (int y = 0; y < cy; ++y) {
        const unsigned char* row = b + off_bits + row_bytes * static_cast<std::size_t>(y);
        for (int x = 0; x < cx; ++x) {
            // With 4 bits a byte holds two pixels, the left one in the high half: 0xA3 gives index
            // 10 at an even x and 3 at the next.
            const int index = bits == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
            const unsigned char* entry = b + 54 + 4 * index; // blue, green, red, options
            out.set(x, y, static_cast<std::uint32_t>(entry[2] << 16 | entry[1] << 8 | entry[0]));
        }
    }
    return out;
}

std::vector<std::string> layout_faults(const pmcore::Raster& shown, const StatusView& status)
{
    std::vector<std::string> faults;
    if (shown.width != 110 || shown.height != 42) {
        faults.push_back("the client area is " + std::to_string(shown.width) + " x " +
                         std::to_string(shown.height) + ", not 110 x 42");
        return faults;
    }

    for (int x = 0; x < 110; ++x) {
        for (int y : {0, 41}) {
            if (shown.at(x, y) != kBlack) {
                faults.push_back("the frame line is not black at " + at(x, y));
                // Ends the outer loop as well, so a missing top or bottom line is reported once,
                // not 110 times.
                x = 110;
                break;
            }
        }
    }
    for (int y = 0; y < 42; ++y) {
        for (int x : {0, 109}) {
            if (shown.at(x, y) != kBlack) {
                faults.push_back("the frame line is not black at " + at(x, y));
                y = 42;
                break;
            }
        }
    }

    const pmcore::Raster picture = stored_picture(status.picture);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (shown.at(1 + x, 1 + y) != picture.at(x, y)) {
                if (wrong++ == 0) {
                    first = at(1 + x, 1 + y);
                }
            }
        }
    }
    // A picture that could not be decoded has no pixels to differ, so the width is tested too.
    if (picture.width != 40 || wrong != 0) {
        faults.push_back("picture " + std::to_string(status.picture) + " is not at (1, 1): " +
                         std::to_string(wrong) + " of its pixels differ, the first at " + first);
    }

    // The columns between picture and text are never drawn by a repaint.
    for (int y = 1; y <= 40; ++y) {
        for (int x = 41; x <= 44; ++x) {
            if (shown.at(x, y) != kWindowColour) {
                faults.push_back("the undrawn column shows something at " + at(x, y));
                y = 41;
                break;
            }
        }
    }

    std::vector<Line> lines;
    if (status.line2.empty()) {
        lines.push_back({&status.line1, 16});
    } else {
        lines.push_back({&status.line1, 27});
        // Letters on baseline 27 may take rows 23 to 39 and those on 6 rows 2 to 18, which leaves
        // rows 1, 19 to 22 and 40 free of black.
        lines.push_back({&status.line2, 6});
    }
    auto dark_in_row = [&](int y) {
        for (int x = 45; x <= 108; ++x) {
            if (shown.at(x, y) == kBlack) {
                return true;
            }
        }
        return false;
    };
    for (const Line& line : lines) {
        const std::string name = "\"" + *line.text + "\" at y = " + std::to_string(line.baseline);
        if (!dark_in_row(line.baseline)) {
            faults.push_back(name + ": no letter stands on its baseline");
        }
        // Works both ways: "empty" needs black in the row under its baseline, "mail" must have
        // none there.
        if (has_descender(*line.text) != dark_in_row(line.baseline - 1)) {
            faults.push_back(name + (has_descender(*line.text)
                                         ? ": no descender below its baseline"
                                         : ": something below its baseline, where it has no descender"));
        }
    }
    // Every dark pixel of the text column belongs to a line; the blank rows wiped the rest.
    for (int y = 1; y <= 40; ++y) {
        bool inside = false;
        for (const Line& line : lines) {
            inside = inside || (y >= line.baseline - kBelow && y <= line.baseline + kAbove);
        }
        if (!inside && dark_in_row(y)) {
            faults.push_back("the text column shows something in row y = " + std::to_string(y) +
                             ", away from every line");
            break;
        }
    }
    return faults;
}

std::string describe(const StatusView& status)
{
    std::ostringstream out;
    out << "\"" << status.line1 << "\"";
    if (!status.line2.empty()) {
        out << " / \"" << status.line2 << "\"";
    }
    out << " with picture " << status.picture;
    return out.str();
}

} // namespace screen
