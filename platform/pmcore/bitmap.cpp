// Bitmaps: decoding the stored bitmap form of the bound resources, the table of loaded
// bitmaps, and drawing them into a presentation space.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pm/gpi.h"
#include "pm/resources.h"
#include "pmcore/errors.h"
#include "pmcore/paint.h"
#include "pmcore/program_picture.h"

namespace {

// Decodes stored bitmap resources into 0xRRGGBB pixels, keeps the results in a table under numeric
// handles and copies them into the raster of a presentation space. Loading finds the resource, has
// it decoded and files it; drawing and deleting work from the handle alone. The program picture
// goes through the same decoder but bypasses the table and leaves no error information. The
// decoder itself touches no shared state and reports a refusal through its argument, so each
// caller decides what a bad bitmap means.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, bottom row first

    // No bounds check: x must be below width and y below height. The index is computed in size_t.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Guards both the table and next_handle.
std::mutex table_lock;
std::map<HBITMAP, Bitmap> table;
// Starts at 1 because 0 is what GpiLoadBitmap returns on failure. Deleting does not give a number
// back, so an old handle does not come to mean a newer bitmap unless the counter wraps.
HBITMAP next_handle = 1;

// The stored form: BITMAPFILEHEADER2 (14 bytes, then the information header), the palette
// of RGB2 entries, the rows bottom-up, each padded to four bytes.
constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40; // cbFix: the information header cut to its first 40 bytes
constexpr std::uint32_t kLargest = 4096;  // wider or higher is taken for damage

// Little-endian, put together byte by byte, so p needs no alignment: the bytes 0x28 0x00 give 40.
std::uint32_t read16(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t{p[1]} << 8);
}
std::uint32_t read32(const std::uint8_t* p)
{
    return read16(p) | (read16(p + 2) << 16);
}

// Holds a bare pointer, so the reason must outlive the decoder; the string literals passed to
// refuse do.
struct Refusal {
    const char* why;
};

// Every offset and size is checked against the resource before it is read.
std::optional<Bitmap> decode(const std::uint8_t* data, std::size_t size, Refusal& refusal)
{
    auto refuse = [&refusal](const char* why) {
        refusal.why = why;
        return std::nullopt;
    };
    // At least 14 + 40 = 54 bytes. The furthest header field read below ends at byte 50, so this
    // one check covers all the header reads.
    if (data == nullptr || size < kFileHeader + kInfoHeader) {
        return refuse("The bitmap resource is shorter than its header.");
    }
    if (data[0] != 'B' || data[1] != 'M') {
        return refuse("The bitmap resource does not start with \"BM\".");
    }
    const std::uint32_t file_size = read32(data + 2);
    const std::uint32_t pixels_at = read32(data + 10);
    const std::uint32_t cb_fix = read32(data + 14);
    const std::uint32_t width = read32(data + 18);
    const std::uint32_t height = read32(data + 22);
    const std::uint32_t planes = read16(data + 26);
    const std::uint32_t bits = read16(data + 28);
    const std::uint32_t compression = read32(data + 30);
    const std::uint32_t colours_used = read32(data + 46);

    // A stored size of 0 is accepted as not stated, and a resource longer than the stated size is
    // accepted too.
    if (file_size != 0 && file_size > size) {
        return refuse("The bitmap resource is shorter than its header says.");
    }
    if (cb_fix != kInfoHeader) {
        return refuse("The bitmap information header is not 40 bytes long.");
    }
    // Both are read as unsigned, so a negative height, the mark of a top-down bitmap, shows up as
    // a huge number and is refused here. The limit also keeps the later casts to int in range.
    if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
        return refuse("The bitmap has no size or an impossible one.");
    }
    if (planes != 1 || (bits != 4 && bits != 8)) {
        return refuse("Only bitmaps of one plane with 4 or 8 bits per pixel are supported.");
    }
    if (compression != 0) {
        return refuse("Compressed bitmaps are not supported.");
    }
    // Zero stands for a full palette: 16 entries at 4 bits, 256 at 8 bits.
    const std::uint32_t colours = colours_used == 0 ? (1u << bits) : colours_used;
    if (colours > (1u << bits)) {
        return refuse("The bitmap's palette has more entries than its pixels can index.");
    }
    // A full 4-bit palette ends at 14 + 40 + 64 = 118. Pixels may start later than that, but not
    // earlier.
    const std::uint64_t palette_end = kFileHeader + kInfoHeader + 4ull * colours;
    if (palette_end > pixels_at) {
        return refuse("The bitmap's pixels start inside its header or palette.");
    }
    // Rounds the row up to whole 32-bit units: 9 pixels of 4 bits are 36 bits, (36 + 31) / 32 = 2
    // units, 8 bytes. The 64-bit arithmetic keeps a large pixels_at from wrapping past the check
    // that follows.
    const std::uint64_t row_bytes = (std::uint64_t{width} * bits + 31) / 32 * 4;
    if (std::uint64_t{pixels_at} + row_bytes * height > size) {
        return refuse("The bitmap resource ends before its last row of pixels.");
    }

    std::vector<std::uint32_t> palette(colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* entry = data + kFileHeader + kInfoHeader + 4 * i; // blue, green, red, options
        palette[i] = (std::uint32_t{entry[2]} << 16) | (std::uint32_t{entry[1]} << 8) | entry[0];
    }

    Bitmap bitmap;
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    bitmap.pixels.resize(std::size_t{width} * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* bytes = data + pixels_at + row * row_bytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t index = 0;
            if (bits == 8) {
                index = bytes[x];
            } else {
                const std::uint8_t pair = bytes[x / 2];
                index = (x % 2 == 0) ? (pair >> 4) : (pair & 0x0F); // the left pixel is the high nibble
            }
            // Needed because a palette may be shorter than the pixel depth allows: with 10
            // colours, a nibble of 12 would read past the end of the palette.
            if (index >= colours) {
                return refuse("A pixel of the bitmap names a palette entry that does not exist.");
            }
            // Stored rows already run from the bottom up, as Bitmap keeps them, so no flip is
            // needed.
            bitmap.pixels[std::size_t{row} * width + x] = palette[index];
        }
    }
    return bitmap;
}

} // namespace

// Returns 0 on every failure, with the reason left through set_error; an injected failure may
// leave none. Each call that succeeds decodes again and adds a new table entry, even for an id
// loaded before.
HBITMAP GpiLoadBitmap(HPS hps, HMODULE module, ULONG id, LONG width, LONG height)
{
    if (pmcore::injected_failure(pmcore::Call::GpiLoadBitmap, id)) {
        return 0;
    }
    if (pmcore::presentation_space(hps) == nullptr) {
        pmcore::set_error(pmcore::PMERR_INVALID_HPS, "The presentation space handle is not valid.");
        return 0;
    }
    if (width < 0 || height < 0 || width > static_cast<LONG>(kLargest) ||
        height > static_cast<LONG>(kLargest)) {
        pmcore::set_error(pmcore::PMERR_INVALID_PARAMETER, "The bitmap size asked for is not valid.");
        return 0;
    }
    // Only the program's own resources are bound; there are no resource modules.
    const RESOURCE* resource = module == NULLHANDLE ? PmFindResource(RT_BITMAP, id) : nullptr;
    if (resource == nullptr) {
        pmcore::set_error(pmcore::PMERR_RESOURCE_NOT_FOUND, "The bitmap resource was not found.");
        return 0;
    }
    Refusal refusal{};
    auto bitmap = decode(static_cast<const std::uint8_t*>(resource->data), resource->size, refusal);
    if (!bitmap) {
        pmcore::set_error(pmcore::PMERR_BITMAP_NOT_VALID, refusal.why);
        return 0;
    }
    // Each side is checked on its own, so 0 for the width with the exact height is accepted.
    if ((width != 0 && width != bitmap->width) || (height != 0 && height != bitmap->height)) {
        pmcore::set_error(pmcore::PMERR_INVALID_PARAMETER, "Only the bitmap's own size is supported.");
        return 0;
    }
    // Taken only after decoding, so other threads are not held up while pixels are unpacked.
    std::lock_guard<std::mutex> hold(table_lock);
    const HBITMAP handle = next_handle++;
    table.emplace(handle, std::move(*bitmap));
    return handle;
}

// Deleting the same handle twice fails the second time, since erase then finds nothing.
BOOL GpiDeleteBitmap(HBITMAP hbm)
{
    std::lock_guard<std::mutex> hold(table_lock);
    if (table.erase(hbm) == 0) {
        pmcore::set_error(pmcore::PMERR_BITMAP_NOT_VALID, "The bitmap handle is not valid.");
        return FALSE;
    }
    return TRUE;
}

BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL* src, const POINTL* dst, LONG /*fg*/, LONG /*bg*/,
                   ULONG flags)
{
    // The two colours apply to one-bit bitmaps only, which the stand-in does not load.
    pmcore::PresentationSpace* space = pmcore::presentation_space(hps);
    if (space == nullptr || space->raster == nullptr) {
        pmcore::set_error(pmcore::PMERR_INVALID_HPS, "The presentation space handle is not valid.");
        return FALSE;
    }
    if (src != nullptr || dst == nullptr || flags != DBM_NORMAL) {
        pmcore::set_error(pmcore::PMERR_INVALID_PARAMETER,
                          "Only the whole bitmap with DBM_NORMAL to a target point is supported.");
        return FALSE;
    }
    // Held until the copy is done: the reference below points into the table, and a
    // GpiDeleteBitmap on another thread would free the pixels in use.
    std::lock_guard<std::mutex> hold(table_lock);
    const auto found = table.find(hbm);
    if (found == table.end()) {
        pmcore::set_error(pmcore::PMERR_BITMAP_NOT_VALID, "The bitmap handle is not valid.");
        return FALSE;
    }
    const Bitmap& bitmap = found->second;
    pmcore::Raster& raster = *space->raster;
    for (int y = 0; y < bitmap.height; ++y) {
        // Widened first, so a target near the limits of LONG cannot overflow. Rows and columns
        // outside the raster are skipped one by one: with dst->x at -3, columns 0 to 2 are dropped
        // and column 3 lands at x 0.
        const long long ty = dst->y + static_cast<long long>(y);
        if (ty < 0 || ty >= raster.height) {
            continue;
        }
        for (int x = 0; x < bitmap.width; ++x) {
            const long long tx = dst->x + static_cast<long long>(x);
            if (tx >= 0 && tx < raster.width) {
                raster.set(static_cast<int>(tx), static_cast<int>(ty), bitmap.at(x, y));
            }
        }
    }
    return TRUE;
}

// A missing resource and an undecodable one both give an empty result; the refusal text is
// dropped.
std::optional<pmcore::Raster> pmcore::program_picture()
{
    const RESOURCE* resource = lowest_resource(RT_BITMAP);
    if (resource == nullptr) {
        return std::nullopt;
    }
    Refusal refusal{};
    auto bitmap = decode(static_cast<const std::uint8_t*>(resource->data), resource->size, refusal);
    if (!bitmap) {
        return std::nullopt;
    }
    Raster raster;
    raster.width = bitmap->width;
    raster.height = bitmap->height;
    raster.pixels = std::move(bitmap->pixels);
    return raster;
}
