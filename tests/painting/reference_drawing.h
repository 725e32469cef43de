// What the drawing calls should leave in a raster, worked out pixel by pixel from the font's
// glyphs, the picture sources and the notifier's layout: the yardstick of the drawing tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/font.h"
#include "core/raster.h"
#include "picture_sources.h"

inline constexpr std::uint32_t kWhite = 0xFFFFFF;
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kRed = 0xFF0000;
inline constexpr std::uint32_t kMarker = 0x123456; // a colour that no drawing call produces

// Characters drawn with the start of their baseline at (x, y).
inline void reference_text(pmcore::Raster& raster, long long x, long long y, const std::string& text,
                           std::uint32_t fore, std::uint32_t back, bool overpaint)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const pmcore::font::Glyph& glyph = pmcore::font::glyph(static_cast<unsigned char>(text[i]));
        for (int row = 0; row < pmcore::font::kCellHeight; ++row) {
            for (int col = 0; col < pmcore::font::kCellWidth; ++col) {
                const long long px = x + static_cast<long long>(i) * pmcore::font::kCellWidth + col;
                const long long py = y - pmcore::font::kDescent + row;
                if (px < 0 || py < 0 || px >= raster.width || py >= raster.height) {
                    continue;
                }
                if (glyph.pixel(col, row)) {
                    raster.set(static_cast<int>(px), static_cast<int>(py), fore);
                } else if (overpaint) {
                    raster.set(static_cast<int>(px), static_cast<int>(py), back);
                }
            }
        }
    }
}

// A picture source with its lower-left corner at (x, y).
inline void reference_picture(pmcore::Raster& raster, int x, int y, const pictures::Picture& source)
{
    for (int top_y = 0; top_y < source.height(); ++top_y) {
        for (int sx = 0; sx < source.width(); ++sx) {
            raster.set(x + sx, y + source.height() - 1 - top_y, source.colour_at(sx, top_y).rgb());
        }
    }
}

// The notifier's client area after a repaint of this status over `before`: the picture at
// (1, 1) when `bit` names one, white runs of blanks and black text, then the black frame.
inline pmcore::Raster reference_window(pmcore::Raster before, const std::string& line1,
                                       const std::string& line2, int bit)
{
    if (bit >= ID_BMP_MAIL && bit <= ID_BMP_NEUTRAL) {
        reference_picture(before, 1, 1, picture_source(kStoredPictures[bit - ID_BMP_MAIL]));
    }
    const std::string blanks(15, ' ');
    for (int y : {0, 14, 28}) {
        reference_text(before, 45, y, blanks, kBlack, kWhite, true);
    }
    if (!line2.empty()) {
        reference_text(before, 46, 27, blanks, kBlack, kWhite, true);
        reference_text(before, 46, 27, line1, kBlack, kWhite, true);
        reference_text(before, 46, 6, blanks, kBlack, kWhite, true);
        reference_text(before, 46, 6, line2, kBlack, kWhite, true);
    } else {
        reference_text(before, 46, 16, blanks, kBlack, kWhite, true);
        reference_text(before, 46, 16, line1, kBlack, kWhite, true);
    }
    for (int x = 0; x < before.width; ++x) {
        before.set(x, 0, kBlack);
        before.set(x, before.height - 1, kBlack);
    }
    for (int y = 0; y < before.height; ++y) {
        before.set(0, y, kBlack);
        before.set(before.width - 1, y, kBlack);
    }
    return before;
}

// Pixels that differ, for messages: "(x,y) 0xRRGGBB instead of 0xRRGGBB", the first few.
inline std::string raster_differences(const pmcore::Raster& got, const pmcore::Raster& want)
{
    if (got.width != want.width || got.height != want.height) {
        return "sizes differ";
    }
    std::string out;
    int count = 0;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            if (got.at(x, y) != want.at(x, y) && ++count <= 8) {
                char line[80];
                std::snprintf(line, sizeof line, "(%d,%d) 0x%06X instead of 0x%06X\n", x, y, got.at(x, y),
                              want.at(x, y));
                out += line;
            }
        }
    }
    if (count > 8) {
        out += "... " + std::to_string(count) + " pixels in all\n";
    }
    return out;
}
