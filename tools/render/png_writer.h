// Writes a raster as an RGB PNG file, each pixel enlarged to a square of `scale` pixels.
#pragma once

#include <string>

#include "pmcore/raster.h"

// False when the file cannot be written.
bool write_png(const std::string& path, const pmcore::Raster& raster, int scale);
