/*
 * Builds the whole enlarged RGB image in memory, then has libpng write it from row pointers into
 * that buffer, returning true only once the stream has flushed without error.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

bool write_png(const std::string& path, const pmcore::Raster& raster, int scale)
{
    const auto width = static_cast<png_uint_32>(raster.width * scale);
    const auto height = static_cast<png_uint_32>(raster.height * scale);
    // PNG rows run top-down, the raster's bottom-up.
    std::vector<png_byte> pixels(std::size_t{3} * width * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 row = 0; row < height; ++row) {
        // Integer division repeats each raster row `scale` times: with height 42 and scale 4, rows
        // 0 to 3 read y 41 and row 167 reads y 0.
        const int y = raster.height - 1 - static_cast<int>(row) / scale;
        png_bytep out = pixels.data() + std::size_t{3} * width * row;
        // These pointers stay valid only while `pixels` is not resized.
        rows[row] = out;
        for (png_uint_32 col = 0; col < width; ++col) {
            const std::uint32_t rgb = raster.at(static_cast<int>(col) / scale, y);
            *out++ = static_cast<png_byte>(rgb >> 16);
            *out++ = static_cast<png_byte>(rgb >> 8);
            *out++ = static_cast<png_byte>(rgb);
        }
    }

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // `png` may itself be null here, which this call accepts.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports a failure by jumping back here; nothing with a destructor lives between.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // png_write_png takes the image from `info`, so the rows must be attached first.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail only now, and the deleter drops fclose's result.
    return std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
}
