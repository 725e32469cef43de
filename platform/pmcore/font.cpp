// The built-in font: printable ASCII in cells of 4 x 14 pixels, drawn for this stand-in.
#include "pmcore/font.h"

#include <string_view>

namespace pmcore::font {
namespace {

// The glyphs, eight to a block: a line with the block's characters, then the fourteen rows of
// their cells from the top row down to the bottom row, four columns per cell and one space
// between cells ('#' drawn, '.' clear). The blank (32) is an empty cell and is not listed.
// Small letters stand on row 4 of the cell and reach up to row 9, capitals, digits and
// ascenders to row 11; descenders go down to row 1.
constexpr std::string_view kSheet = R"SHEET(
!"#$%&'(
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. #.#. .... .#.. #... .#.. .#.. ..#.
.#.. #.#. #.#. .##. #.#. #.#. .#.. .#..
.#.. .... ###. #... ..#. #.#. .... .#..
.#.. .... #.#. .#.. .#.. .#.. .... .#..
.#.. .... #.#. ..#. .#.. ##.. .... .#..
.#.. .... ###. ..#. #... #.#. .... .#..
.... .... #.#. ##.. #.#. #.#. .... .#..
.#.. .... .... .#.. ..#. .##. .... .#..
.... .... .... .... .... .... .... ..#.
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

)*+,-./0
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
#... .... .... .... .... .... ..#. .#..
.#.. .... .... .... .... .... ..#. #.#.
.#.. #.#. .#.. .... .... .... .#.. #.#.
.#.. .#.. .#.. .... .... .... .#.. #.#.
.#.. ###. ###. .... ###. .... .#.. #.#.
.#.. .#.. .#.. .... .... .... .#.. #.#.
.#.. #.#. .#.. .... .... .... #... #.#.
.#.. .... .... .#.. .... .#.. #... .#..
#... .... .... .#.. .... .... .... ....
.... .... .... #... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

12345678
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. .#.. ##.. #.#. ###. .##. ###. .#..
##.. #.#. ..#. #.#. #... #... ..#. #.#.
.#.. ..#. ..#. #.#. #... #... ..#. #.#.
.#.. ..#. .#.. ###. ##.. ##.. .#.. .#..
.#.. .#.. ..#. ..#. ..#. #.#. .#.. #.#.
.#.. #... ..#. ..#. ..#. #.#. .#.. #.#.
.#.. #... ..#. ..#. ..#. #.#. .#.. #.#.
###. ###. ##.. ..#. ##.. .#.. .#.. .#..
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

9:;<=>?@
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. .... .... .... .... .... .#.. .#..
#.#. .... .... .... .... .... #.#. #.#.
#.#. .... .... ..#. .... #... ..#. #.#.
#.#. .#.. .#.. .#.. ###. .#.. ..#. ###.
.##. .... .... #... .... ..#. .#.. ###.
..#. .... .... .#.. ###. .#.. .#.. #...
..#. .... .... ..#. .... #... .... #...
##.. .#.. .#.. .... .... .... .#.. .##.
.... .... .#.. .... .... .... .... ....
.... .... #... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

ABCDEFGH
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. ##.. .##. ##.. ###. ###. .##. #.#.
#.#. #.#. #... #.#. #... #... #... #.#.
#.#. #.#. #... #.#. #... #... #... #.#.
#.#. ##.. #... #.#. ##.. ##.. #... ###.
###. #.#. #... #.#. #... #... #.#. #.#.
#.#. #.#. #... #.#. #... #... #.#. #.#.
#.#. #.#. #... #.#. #... #... #.#. #.#.
#.#. ##.. .##. ##.. ###. #... .##. #.#.
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

IJKLMNOP
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
###. ..#. #.#. #... #..# #.#. ###. ##..
.#.. ..#. #.#. #... #### ##.. #.#. #.#.
.#.. ..#. #.#. #... #### ###. #.#. #.#.
.#.. ..#. ##.. #... #..# #.#. #.#. ##..
.#.. ..#. ##.. #... #..# #.#. #.#. #...
.#.. ..#. #.#. #... #..# #.#. #.#. #...
.#.. #.#. #.#. #... #..# #.#. #.#. #...
###. .#.. #.#. ###. #..# #.#. ###. #...
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

QRSTUVWX
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. ##.. .##. ###. #.#. #.#. #..# #.#.
#.#. #.#. #... .#.. #.#. #.#. #..# #.#.
#.#. #.#. #... .#.. #.#. #.#. #..# #.#.
#.#. ##.. .#.. .#.. #.#. #.#. #..# .#..
#.#. #.#. ..#. .#.. #.#. #.#. #..# .#..
#.#. #.#. ..#. .#.. #.#. #.#. #### #.#.
##.. #.#. ..#. .#.. #.#. .#.. #### #.#.
.##. #.#. ##.. .#.. ###. .#.. #..# #.#.
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

YZ[\]^_`
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
#.#. ###. ##.. #... .##. .#.. .... #...
#.#. ..#. #... #... ..#. #.#. .... .#..
#.#. ..#. #... .#.. ..#. .... .... ....
.#.. .#.. #... .#.. ..#. .... .... ....
.#.. .#.. #... .#.. ..#. .... .... ....
.#.. #... #... .#.. ..#. .... .... ....
.#.. #... #... ..#. ..#. .... .... ....
.#.. ###. #... ..#. ..#. .... .... ....
.... .... ##.. .... .##. .... ###. ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

abcdefgh
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... #... .... ..#. .... ..#. .... #...
.... #... .... ..#. .... .#.. .... #...
##.. ##.. .##. .##. .#.. .#.. .##. ##..
..#. #.#. #... #.#. #.#. ###. #.#. #.#.
.##. #.#. #... #.#. ###. .#.. #.#. #.#.
#.#. #.#. #... #.#. #... .#.. #.#. #.#.
#.#. #.#. #... #.#. #... .#.. #.#. #.#.
.##. ##.. .##. .##. .##. .#.. .##. #.#.
.... .... .... .... .... .... ..#. ....
.... .... .... .... .... .... ..#. ....
.... .... .... .... .... .... ##.. ....
.... .... .... .... .... .... .... ....

ijklmnop
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.#.. ..#. #... ##.. .... .... .... ....
.... .... #... .#.. .... .... .... ....
##.. .##. #.#. .#.. #### ##.. .#.. ##..
.#.. ..#. #.#. .#.. #.## #.#. #.#. #.#.
.#.. ..#. ##.. .#.. #.## #.#. #.#. #.#.
.#.. ..#. ##.. .#.. #.## #.#. #.#. #.#.
.#.. ..#. #.#. .#.. #.## #.#. #.#. #.#.
###. ..#. #.#. .##. #.## #.#. .#.. ##..
.... ..#. .... .... .... .... .... #...
.... #.#. .... .... .... .... .... #...
.... .#.. .... .... .... .... .... #...
.... .... .... .... .... .... .... ....

qrstuvwx
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....
.... .... .... .#.. .... .... .... ....
.##. #.#. .##. .#.. #.#. #.#. #.## #.#.
#.#. ##.. #... ###. #.#. #.#. #.## #.#.
#.#. #... .#.. .#.. #.#. #.#. #.## .#..
#.#. #... ..#. .#.. #.#. #.#. #.## .#..
#.#. #... ..#. .#.. #.#. .#.. #.## #.#.
.##. #... ##.. .##. .##. .#.. #### #.#.
..#. .... .... .... .... .... .... ....
..#. .... .... .... .... .... .... ....
..#. .... .... .... .... .... .... ....
.... .... .... .... .... .... .... ....

yz{|}~
.... .... .... .... .... ....
.... .... .... .... .... ....
.... .... ..#. .#.. #... ....
.... .... .#.. .#.. .#.. ....
#.#. ###. .#.. .#.. .#.. ....
#.#. ..#. .#.. .#.. .#.. ##..
#.#. .#.. #... .#.. ..#. .##.
#.#. .#.. .#.. .#.. .#.. ....
#.#. #... .#.. .#.. .#.. ....
.##. ###. .#.. .#.. .#.. ....
..#. .... ..#. .#.. #... ....
..#. .... .... .... .... ....
##.. .... .... .... .... ....
.... .... .... .... .... ....
)SHEET";

// The placeholder for characters the font lacks: a hollow box taller than any glyph.
constexpr std::string_view kPlaceholder = R"SHEET(
....
###.
#.#.
#.#.
#.#.
#.#.
#.#.
#.#.
#.#.
#.#.
#.#.
#.#.
###.
....
)SHEET";

// The first and last characters both count, hence the + 1: from the blank (32) to '~' (126) there
// are 95 glyphs. A character's index in the tables below is its code minus kFirst.
constexpr int kGlyphCount = kLast - kFirst + 1;

// Reading a sheet at compile time: a malformed sheet stops the build.
class SheetReader {
  public:
    // Keeps only a view, so the text must outlive the reader; the sheets are string literals,
    // which do.
    constexpr explicit SheetReader(std::string_view text) : text_(text) {}

    // Moves the position as well as testing it: blank lines are skipped first, so the newline that
    // ends the sheet does not count as another block. After a false result the position is on the
    // block's character line, which is what read_sheet reads next.
    constexpr bool at_end()
    {
        skip_blank_lines();
        return pos_ >= text_.size();
    }
    // Gives the text up to the next newline, without it, and steps past it. At the end of the text
    // it gives an empty view and stays there, so a block with too few rows shows up as a row of
    // the wrong width in the caller.
    constexpr std::string_view line()
    {
        const auto end = text_.find('\n', pos_);
        const auto stop = end == std::string_view::npos ? text_.size() : end;
        const auto result = text_.substr(pos_, stop - pos_);
        // The newline is stepped over only when there is one; a last line without it leaves the
        // position at the size of the text, which the next substr still accepts.
        pos_ = stop == text_.size() ? stop : stop + 1;
        return result;
    }
    // Also needed at the very start: the raw strings open with a newline right after the
    // parenthesis, which would otherwise be read as an empty first line.
    constexpr void skip_blank_lines()
    {
        while (pos_ < text_.size() && text_[pos_] == '\n') {
            ++pos_;
        }
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads one row of one cell into the glyph. Bit 0 is the leftmost column, so "#..#" gives 1 + 8 =
// 9 and ".##." gives 2 + 4 = 6.
constexpr void read_row(Glyph& glyph, int row_from_top, std::string_view cells, std::size_t cell)
{
    // Each cell takes its four columns plus the space after it: cell 2 starts at 2 * 5 = 10 and
    // covers 10 to 13, with the separator at 14.
    const std::size_t at = cell * (kCellWidth + 1);
    // The last cell of a line has no separator, so the space is demanded only where the line goes
    // on. The length test comes first and keeps the reads below inside the line.
    if (at + kCellWidth > cells.size() || (at + kCellWidth < cells.size() && cells[at + kCellWidth] != ' ')) {
        // A throw reached while a constexpr variable is being initialised is not a constant
        // expression, so the compiler rejects the build at this point. The tables below are
        // constexpr, so none of these throws can happen at run time.
        throw "a sheet row does not match its block";
    }
    std::uint8_t bits = 0;
    for (int x = 0; x < kCellWidth; ++x) {
        const char c = cells[at + static_cast<std::size_t>(x)];
        if (c == '#') {
            bits = static_cast<std::uint8_t>(bits | (1u << x));
        } else if (c != '.') {
            throw "sheet cells hold only '#' and '.'";
        }
    }
    // The sheet is written from the top down but rows are stored from the bottom up: the first
    // line goes to rows[13] and the fourteenth to rows[0]. draw_text relies on this when it adds
    // the row number to y.
    glyph.rows[static_cast<std::size_t>(kCellHeight - 1 - row_from_top)] = bits;
}

// Builds the whole table block by block: a line of characters, then kCellHeight lines that each
// hold one row of every character in the block. The table is returned only if each character but
// the blank was listed exactly once.
constexpr std::array<Glyph, kGlyphCount> read_sheet(std::string_view text)
{
    std::array<Glyph, kGlyphCount> glyphs{};
    std::array<bool, kGlyphCount> seen{};
    // Marked in advance because the sheet leaves the blank out; its glyph keeps the zeroed rows
    // from the initialisation above.
    seen[0] = true; // the blank: an empty cell
    SheetReader reader(text);
    while (!reader.at_end()) {
        const std::string_view chars = reader.line();
        for (int row = 0; row < kCellHeight; ++row) {
            const std::string_view cells = reader.line();
            // n characters need n cells and n - 1 spaces: 8 * 5 - 1 = 39 columns for a full block,
            // 6 * 5 - 1 = 29 for the last one. The character line is not empty here, since at_end
            // has skipped blank lines, so the subtraction cannot wrap.
            if (cells.size() != chars.size() * (kCellWidth + 1) - 1) {
                throw "a sheet row does not match its block";
            }
            for (std::size_t i = 0; i < chars.size(); ++i) {
                const auto c = static_cast<unsigned char>(chars[i]);
                // Also refuses the blank itself, which has no drawing. This has to come before the
                // subtraction of kFirst below, which would otherwise index outside the table.
                if (c <= kFirst || c > kLast) {
                    throw "the sheet lists a character outside the font";
                }
                read_row(glyphs[c - kFirst], row, cells, i);
            }
        }
        // Done after the rows, in a loop of its own, because the row loop meets each character
        // fourteen times and would take the second row for a duplicate. The characters have passed
        // the range check by now, so the index is valid.
        for (char c : chars) {
            auto& once = seen[static_cast<unsigned char>(c) - kFirst];
            if (once) {
                throw "the sheet lists a character twice";
            }
            once = true;
        }
    }
    // Without this a forgotten character would compile and draw as an empty cell.
    for (bool s : seen) {
        if (!s) {
            throw "the sheet lacks a character";
        }
    }
    return glyphs;
}

// Like a block of read_sheet, but for one glyph without a character line: fourteen rows of exactly
// four columns, read as cell 0.
constexpr Glyph read_single(std::string_view text)
{
    Glyph glyph{};
    SheetReader reader(text);
    reader.skip_blank_lines();
    for (int row = 0; row < kCellHeight; ++row) {
        const std::string_view cells = reader.line();
        if (cells.size() != kCellWidth) {
            throw "a glyph row is four cells wide";
        }
        read_row(glyph, row, cells, 0);
    }
    return glyph;
}

// Initialised by the compiler, so drawing needs no set-up call and does not depend on the order in
// which other statics are initialised.
constexpr std::array<Glyph, kGlyphCount> kGlyphs = read_sheet(kSheet);
constexpr Glyph kPlaceholderGlyph = read_single(kPlaceholder);

} // namespace

// Gives a reference into the constant tables, valid for the whole run. 'A' (65) is at index 65 -
// 32 = 33; codes outside the font, such as 10 or 228, get the hollow box.
const Glyph& glyph(unsigned char c)
{
    if (c < kFirst || c > kLast) {
        return kPlaceholderGlyph;
    }
    return kGlyphs[c - kFirst];
}

const Glyph& placeholder()
{
    return kPlaceholderGlyph;
}

// Draws the string with the bottom left corner of its first cell at x, y; y grows upwards.
// Coordinates are 64 bits wide, so the sums below do not overflow for positions and counts that
// come from 32-bit values. Each character moves on by one cell, control characters included.
void draw_text(Raster& raster, long long x, long long y, const char* chars, std::size_t count,
               std::uint32_t fore, std::uint32_t back, bool overpaint)
{
    // Leaves early when the whole line of text is above or below the raster. With y at -14 the top
    // row would be at -1, so nothing shows; with y at -13 it lands on row 0 and is drawn.
    if (chars == nullptr || y >= raster.height || y + kCellHeight <= 0) {
        return;
    }
    // Only the cells that reach into the raster are visited, however long the string.
    std::size_t first = 0;
    if (x + kCellWidth <= 0) {
        // Skips the cells that end left of the raster. For x = -10 this gives 10 / 4 = 2: cell 2
        // starts at -2 and its last two columns are visible, while cells 0 and 1 end before column
        // 0.
        first = static_cast<std::size_t>((-x) / kCellWidth);
    }
    for (std::size_t i = first; i < count; ++i) {
        const long long left = x + static_cast<long long>(i) * kCellWidth;
        // Later cells lie further right, so the first one beyond the edge ends the loop.
        if (left >= raster.width) {
            break;
        }
        // The cast matters where char is signed: a code above 127 would otherwise be negative
        // instead of a value that glyph can range-check.
        const Glyph& g = glyph(static_cast<unsigned char>(chars[i]));
        for (int row = 0; row < kCellHeight; ++row) {
            for (int col = 0; col < kCellWidth; ++col) {
                const long long px = left + col;
                const long long py = y + row;
                // Cells on the edges may be partly outside. The test is made on the wide values,
                // before they are narrowed to int for the raster.
                if (px < 0 || py < 0 || px >= raster.width || py >= raster.height) {
                    continue;
                }
                if (g.pixel(col, row)) {
                    raster.set(static_cast<int>(px), static_cast<int>(py), fore);
                } else if (overpaint) {
                    raster.set(static_cast<int>(px), static_cast<int>(py), back);
                }
            }
        }
    }
}

} // namespace pmcore::font
