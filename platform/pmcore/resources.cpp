// The program's resources, bound by the process entry.
#include "pm/resources.h"

#include "pmcore/program_picture.h"

namespace {

const RESOURCE* bound = nullptr;
std::size_t bound_count = 0;

} // namespace

void PmBindResources(const RESOURCE* table, std::size_t count)
{
    // The table is kept by pointer, not copied, so it must outlive the lookups made through it.
    bound = table;
    // A null table counts as empty, whatever count came with it.
    bound_count = table != nullptr ? count : 0;
}

const RESOURCE* PmFindResource(ULONG type, ULONG id)
{
    for (std::size_t i = 0; i < bound_count; ++i) {
        if (bound[i].type == type && bound[i].id == id) {
            return &bound[i];
        }
    }
    return nullptr;
}

const RESOURCE* pmcore::lowest_resource(ULONG type)
{
    const RESOURCE* lowest = nullptr;
    for (std::size_t i = 0; i < bound_count; ++i) {
        // Ids 102, 100, 103 of one type move lowest from 102 to 100, where it stays.
        if (bound[i].type == type && (!lowest || bound[i].id < lowest->id)) {
            lowest = &bound[i];
        }
    }
    return lowest;
}
