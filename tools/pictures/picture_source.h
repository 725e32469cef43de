// The status pictures as people edit them (a grid of characters and a palette file) and their
// stored form (the bitmap file form the program's resources hold). Shared by the generator
// and by the tests that hold res/pictures.cpp to its sources. Errors are thrown as
// std::runtime_error with "file:line: " in front.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pictures {

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Colour&) const = default;
    std::uint32_t rgb() const { return (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue; }
};

struct PaletteEntry {
    char symbol = 0;
    Colour colour;
    std::string description;
};

struct Palette {
    std::string file;
    std::vector<PaletteEntry> entries; // in palette order
};

struct Picture {
    std::string file;
    unsigned id = 0;
    std::string array; // name of the byte array in res/pictures.cpp
    int bits = 0;      // 4 or 8
    Palette palette;
    std::vector<std::string> rows; // top row first

    int width() const { return rows.empty() ? 0 : static_cast<int>(rows.front().size()); }
    int height() const { return static_cast<int>(rows.size()); }
    // Palette index of the pixel at (x, y), y counted from the top as in the source.
    std::size_t index_at(int x, int y) const
    {
        const char symbol = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        const auto& entries = palette.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].symbol == symbol) {
                return i;
            }
        }
        return entries.size(); // read_picture has made sure that this cannot happen
    }
    Colour colour_at(int x, int y) const { return palette.entries[index_at(x, y)].colour; }
};

namespace detail {

[[noreturn]] inline void fail(const std::string& file, int line, const std::string& what)
{
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path.string() + ": cannot be read");
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

inline bool blank_or_comment(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

inline int channel(std::istringstream& in, const std::string& file, int line)
{
    int value = -1;
    if (!(in >> value) || value < 0 || value > 255) {
        fail(file, line, "expected a colour channel 0..255");
    }
    return value;
}

inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

inline void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

} // namespace detail

// "<symbol> <red> <green> <blue> [description]" per line; '#' starts a comment line.
inline Palette read_palette(const std::filesystem::path& path)
{
    Palette palette;
    palette.file = path.filename().string();
    const auto lines = detail::read_lines(path);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const int line_no = static_cast<int>(n + 1);
        if (detail::blank_or_comment(line)) {
            continue;
        }
        std::istringstream in(line);
        std::string symbol;
        in >> symbol;
        if (symbol.size() != 1) {
            detail::fail(palette.file, line_no, "a palette symbol is one character");
        }
        PaletteEntry entry;
        entry.symbol = symbol[0];
        entry.colour.red = static_cast<std::uint8_t>(detail::channel(in, palette.file, line_no));
        entry.colour.green = static_cast<std::uint8_t>(detail::channel(in, palette.file, line_no));
        entry.colour.blue = static_cast<std::uint8_t>(detail::channel(in, palette.file, line_no));
        std::getline(in >> std::ws, entry.description);
        for (const auto& other : palette.entries) {
            if (other.symbol == entry.symbol) {
                detail::fail(palette.file, line_no, std::string("symbol '") + entry.symbol + "' used twice");
            }
        }
        palette.entries.push_back(entry);
    }
    if (palette.entries.empty()) {
        detail::fail(palette.file, static_cast<int>(lines.size()), "no palette entries");
    }
    return palette;
}

// Keys "id", "array", "bits" and "palette" (a file beside this one), then "pixels" and the
// rows of the grid, top row first.
inline Picture read_picture(const std::filesystem::path& path)
{
    Picture picture;
    picture.file = path.filename().string();
    const auto lines = detail::read_lines(path);
    std::size_t n = 0;
    std::string palette_name;
    for (; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const int line_no = static_cast<int>(n + 1);
        if (detail::blank_or_comment(line)) {
            continue;
        }
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "pixels") {
            ++n;
            break;
        }
        std::string value;
        if (!(in >> value)) {
            detail::fail(picture.file, line_no, "'" + key + "' needs a value");
        }
        if (key == "id") {
            picture.id = static_cast<unsigned>(std::stoul(value));
        } else if (key == "array") {
            picture.array = value;
        } else if (key == "bits") {
            picture.bits = std::stoi(value);
        } else if (key == "palette") {
            palette_name = value;
        } else {
            detail::fail(picture.file, line_no, "unknown key '" + key + "'");
        }
    }
    if (picture.id == 0 || picture.array.empty() || palette_name.empty()) {
        detail::fail(picture.file, static_cast<int>(n), "id, array and palette must come before 'pixels'");
    }
    if (picture.bits != 4 && picture.bits != 8) {
        detail::fail(picture.file, static_cast<int>(n), "bits must be 4 or 8");
    }
    picture.palette = read_palette(path.parent_path() / palette_name);
    if (picture.palette.entries.size() > (std::size_t{1} << picture.bits)) {
        detail::fail(picture.file, static_cast<int>(n),
                     palette_name + " has more entries than " + std::to_string(picture.bits) +
                         " bits can index");
    }
    for (; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const int line_no = static_cast<int>(n + 1);
        if (line.empty()) {
            continue;
        }
        if (!picture.rows.empty() && line.size() != picture.rows.front().size()) {
            detail::fail(picture.file, line_no, "rows differ in length");
        }
        for (char symbol : line) {
            const auto& entries = picture.palette.entries;
            if (std::none_of(entries.begin(), entries.end(),
                             [symbol](const PaletteEntry& e) { return e.symbol == symbol; })) {
                detail::fail(picture.file, line_no,
                             std::string("'") + symbol + "' is not a symbol of " + palette_name);
            }
        }
        picture.rows.push_back(line);
    }
    if (picture.rows.empty() || picture.rows.front().empty()) {
        detail::fail(picture.file, static_cast<int>(lines.size()), "no pixels");
    }
    return picture;
}

// Every *.picture file of the folder, in the order of their ids.
inline std::vector<Picture> read_pictures(const std::filesystem::path& folder)
{
    std::vector<Picture> all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".picture") {
            all.push_back(read_picture(entry.path()));
        }
    }
    std::sort(all.begin(), all.end(), [](const Picture& a, const Picture& b) { return a.id < b.id; });
    return all;
}

// Size of the header: the 14 bytes of the file header and the information header cut to 40.
inline constexpr std::size_t kHeaderSize = 14 + 40;

// The stored form: BITMAPFILEHEADER2 with a 40-byte information header, a palette of
// 2^bits RGB2 entries, and the rows bottom-up, each padded to a multiple of four bytes.
inline std::vector<std::uint8_t> encode(const Picture& picture)
{
    const std::size_t colours = std::size_t{1} << picture.bits;
    const auto width = static_cast<std::size_t>(picture.width());
    const auto height = static_cast<std::size_t>(picture.height());
    const std::size_t row_bytes = (width * static_cast<std::size_t>(picture.bits) + 31) / 32 * 4;
    const std::size_t pixels_at = kHeaderSize + 4 * colours;
    std::vector<std::uint8_t> out(pixels_at + row_bytes * height, 0);

    out[0] = 'B';
    out[1] = 'M';
    // cbSize, xHotspot and yHotspot stay 0.
    detail::put32(out, 10, static_cast<std::uint32_t>(pixels_at));
    detail::put32(out, 14, 40); // cbFix
    detail::put32(out, 18, static_cast<std::uint32_t>(width));
    detail::put32(out, 22, static_cast<std::uint32_t>(height));
    detail::put16(out, 26, 1); // cPlanes
    detail::put16(out, 28, static_cast<std::uint32_t>(picture.bits));
    // ulCompression 0 (none), cbImage 0.
    detail::put32(out, 38, 3618); // cxResolution, pixels per metre
    detail::put32(out, 42, 3622); // cyResolution
    // cclrUsed 0 (all entries), cclrImportant 0.

    for (std::size_t i = 0; i < picture.palette.entries.size(); ++i) {
        const Colour& c = picture.palette.entries[i].colour;
        out[kHeaderSize + 4 * i] = c.blue;
        out[kHeaderSize + 4 * i + 1] = c.green;
        out[kHeaderSize + 4 * i + 2] = c.red;
    }

    for (std::size_t row = 0; row < height; ++row) {
        const int y = static_cast<int>(height - 1 - row); // bottom row first
        std::uint8_t* bytes = out.data() + pixels_at + row * row_bytes;
        for (std::size_t x = 0; x < width; ++x) {
            const auto index = static_cast<std::uint8_t>(picture.index_at(static_cast<int>(x), y));
            if (picture.bits == 8) {
                bytes[x] = index;
            } else if (x % 2 == 0) {
                bytes[x / 2] = static_cast<std::uint8_t>(index << 4); // the left pixel is the high nibble
            } else {
                bytes[x / 2] = static_cast<std::uint8_t>(bytes[x / 2] | index);
            }
        }
    }
    return out;
}

// The text of res/pictures.cpp for these pictures.
inline std::string generate_cpp(const std::vector<Picture>& all)
{
    std::ostringstream out;
    out << "// Generated by tools/pictures/make_pictures from tools/pictures/*.picture; edit those and\n"
           "// run the generator (the build target `pictures`) instead of changing this file.\n"
           "#include \"pictures.h\"\n";
    for (const Picture& picture : all) {
        const auto bytes = encode(picture);
        out << "\n// " << picture.id << " from " << picture.file << ": " << picture.width() << " x "
            << picture.height() << ", " << picture.bits << " bits per pixel\n"
            << "// clang-format off\n"
            << "const unsigned char " << picture.array << "[" << bytes.size() << "] = {\n";
        for (std::size_t i = 0; i < bytes.size(); i += 16) {
            out << "   ";
            for (std::size_t j = i; j < std::min(bytes.size(), i + 16); ++j) {
                static const char hex[] = "0123456789abcdef";
                out << " 0x" << hex[bytes[j] >> 4] << hex[bytes[j] & 15] << ",";
            }
            out << "\n";
        }
        out << "};\n// clang-format on\n";
    }
    return out.str();
}

} // namespace pictures
