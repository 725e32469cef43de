// What the program's own painting code draws for a status, on a freshly shown window of the
// headless desktop in this process: what X must show pixel for pixel.
#pragma once

#include "core/raster.h"
#include "scenarios.h"

namespace screen {

pmcore::Raster reference_raster(const StatusView& status);

} // namespace screen
