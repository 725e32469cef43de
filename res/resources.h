// The program's resource table, handed to the stand-in by the process entry.
#pragma once

#include <cstddef>

#include "pm/resources.h"

extern const RESOURCE yotra_resources[];
extern const std::size_t yotra_resource_count;

// Binds the table above as the program's own resources.
inline void bind_yotra_resources()
{
    PmBindResources(yotra_resources, yotra_resource_count);
}
