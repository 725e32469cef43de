// A window's pixels: 0xRRGGBB words, row 0 at the bottom, as the program draws them.
#pragma once

#include <cstdint>
#include <vector>

namespace pmcore {

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // width * height, bottom row first

    Raster() = default;
    Raster(int w, int h, std::uint32_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill)
    {
    }

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Clipped: drawing outside the raster is silently dropped, as on a window.
    void set(int x, int y, std::uint32_t rgb)
    {
        if (contains(x, y)) {
            pixels[static_cast<std::size_t>(y * width + x)] = rgb;
        }
    }
    void fill(std::uint32_t rgb) { pixels.assign(pixels.size(), rgb); }
};

} // namespace pmcore
