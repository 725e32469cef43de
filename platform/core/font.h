// The one font of the stand-in: a bitmap font of fixed cells, built in, for the printable
// ASCII characters. A presentation space draws all text with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/raster.h"

namespace pmcore::font {

// Every character takes a cell of this size. Glyphs are three columns wide (m, w, M and W
// four) and leave the cell's top and bottom rows clear. Letters and digits stand on the cell's
// row kDescent; the rows below it are for descenders (g, j, p, q, y, the comma).
inline constexpr int kCellWidth = 4;
inline constexpr int kCellHeight = 14;
inline constexpr int kDescent = 4;
inline constexpr unsigned char kFirst = 32; // ' '
inline constexpr unsigned char kLast = 126; // '~'

struct Glyph {
    // Bit x of rows[y] is the pixel in column x, row y of the cell; row 0 is the bottom row.
    std::array<std::uint8_t, kCellHeight> rows{};

    constexpr bool pixel(int x, int y) const { return ((rows[static_cast<std::size_t>(y)] >> x) & 1) != 0; }
    constexpr bool operator==(const Glyph&) const = default;
};

// The glyph of c; characters outside kFirst..kLast get the placeholder.
const Glyph& glyph(unsigned char c);
// The box drawn for characters the font does not have.
const Glyph& placeholder();

// Draws `count` characters, the first cell with its lower-left corner at (x, y) and each
// next one kCellWidth further right: the glyph's pixels in `fore` and, when `overpaint` is
// set, the rest of each cell in `back`. Whatever falls outside the raster is dropped.
void draw_text(Raster& raster, long long x, long long y, const char* chars, std::size_t count,
               std::uint32_t fore, std::uint32_t back, bool overpaint);

} // namespace pmcore::font
