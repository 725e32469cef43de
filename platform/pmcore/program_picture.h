// The picture a desktop shows for the program (its icon): the program's own first bitmap.
#pragma once

#include <optional>

#include "pm/resources.h"
#include "pmcore/raster.h"

namespace pmcore {

// The bound resource of `type` with the lowest id, or null.
const RESOURCE* lowest_resource(ULONG type);

// The bitmap resource with the lowest id, decoded; nothing when the program binds none or it
// does not decode. The old desktop took a program's icon from its resources too.
std::optional<Raster> program_picture();

} // namespace pmcore
