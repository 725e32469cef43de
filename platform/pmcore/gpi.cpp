// Drawing attributes, text and lines of a presentation space, drawn into its window's raster.
#include "pm/gpi.h"

#include <algorithm>
#include <cstdint>

#include "pm/testing.h"
#include "pmcore/errors.h"
#include "pmcore/font.h"
#include "pmcore/paint.h"

namespace {

constexpr LONG GPI_ERROR = 0;
constexpr LONG GPI_OK = 1;

// Points further out are refused, so that a text's end position stays within 32 bits.
constexpr LONG kCoordinateLimit = 1 << 27;

// Both limits are excluded, so 134217727 passes and 134217728 does not. Negative points are
// allowed: drawing may start outside the raster and is cut there.
bool in_range(const POINTL& p)
{
    return p.x > -kCoordinateLimit && p.x < kCoordinateLimit && p.y > -kCoordinateLimit &&
           p.y < kCoordinateLimit;
}

// Looks up the space for the functions below and sets the error itself, so they only have to
// return on null. They call it before checking their other arguments, so a bad handle is the error
// reported when several things are wrong.
pmcore::PresentationSpace* space_of(HPS hps)
{
    pmcore::PresentationSpace* space = pmcore::presentation_space(hps);
    if (space == nullptr || space->raster == nullptr) {
        pmcore::set_error(pmcore::PMERR_INVALID_HPS, "The presentation space handle is not valid.");
        return nullptr;
    }
    return space;
}

// Returns FALSE so that a BOOL function can refuse in one statement; the LONG functions ignore the
// result and return GPI_ERROR.
BOOL refuse_parameter(const char* why)
{
    pmcore::set_error(pmcore::PMERR_INVALID_PARAMETER, why);
    return FALSE;
}

// A horizontal or vertical line one pixel wide, both end points included, cut to the raster.
void draw_line(pmcore::Raster& raster, POINTL from, POINTL to, std::uint32_t rgb)
{
    // A line from a point to itself also takes this branch and draws one pixel. The other branch
    // takes x from the first point alone, so diagonal lines must be refused before the call, as
    // GpiPolyLine does.
    if (from.y == to.y) {
        if (from.y < 0 || from.y >= raster.height) {
            return;
        }
        // Sorting the ends makes the direction irrelevant. In a raster 10 wide, -5 to 50 becomes 0
        // to 9, while 12 to 15 gives first 12 and last 9, so the loop does not run.
        const LONG first = std::max<LONG>(std::min(from.x, to.x), 0);
        const LONG last = std::min<LONG>(std::max(from.x, to.x), raster.width - 1);
        for (LONG x = first; x <= last; ++x) {
            raster.set(static_cast<int>(x), static_cast<int>(from.y), rgb);
        }
    } else {
        if (from.x < 0 || from.x >= raster.width) {
            return;
        }
        const LONG first = std::max<LONG>(std::min(from.y, to.y), 0);
        const LONG last = std::min<LONG>(std::max(from.y, to.y), raster.height - 1);
        for (LONG y = first; y <= last; ++y) {
            raster.set(static_cast<int>(from.x), static_cast<int>(y), rgb);
        }
    }
}

} // namespace

BOOL GpiSetColor(HPS hps, LONG color)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return FALSE;
    }
    // The index is stored unchecked and turned into RGB only when something is drawn, where
    // rgb_of_colour takes an unknown index as black.
    space->color = color;
    return TRUE;
}

BOOL GpiSetBackColor(HPS hps, LONG color)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return FALSE;
    }
    space->back_color = color;
    return TRUE;
}

BOOL GpiSetBackMix(HPS hps, LONG mix)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return FALSE;
    }
    // Checked before the store, so a refused call leaves the earlier mix in force.
    if (mix != BM_OVERPAINT && mix != BM_LEAVEALONE) {
        return refuse_parameter("Only the background mixes BM_OVERPAINT and BM_LEAVEALONE are supported.");
    }
    space->back_mix = mix;
    return TRUE;
}

LONG GpiCharStringAt(HPS hps, const POINTL* start, LONG count, PCSZ chars)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return GPI_ERROR;
    }
    // The null test has to precede the dereference. Null characters are accepted with a count of
    // 0, and a negative count is refused here because the cast to size_t below would make it huge.
    if (start == nullptr || !in_range(*start) || count < 0 || (count > 0 && chars == nullptr)) {
        refuse_parameter("The start point, count or characters are not valid.");
        return GPI_ERROR;
    }
    // The point is the start of the baseline: the cells reach kDescent rows below it.
    pmcore::font::draw_text(*space->raster, start->x,
                            static_cast<long long>(start->y) - pmcore::font::kDescent, chars,
                            static_cast<std::size_t>(count), pmcore::rgb_of_colour(space->color),
                            pmcore::rgb_of_colour(space->back_color), space->back_mix == BM_OVERPAINT);
    // The current position moves on to the end of the string.
    const long long end =
        static_cast<long long>(start->x) + static_cast<long long>(count) * pmcore::font::kCellWidth;
    // A start at x = 10 with 5 characters ends at 10 + 5 * 4 = 30. The sum is made in 64 bits and
    // held to the largest accepted coordinate, so the position stays valid as the start of a line.
    // It moves on even when the text was cut at the raster's edge.
    space->position = {static_cast<LONG>(std::min<long long>(end, kCoordinateLimit - 1)), start->y};
    return GPI_OK;
}

BOOL GpiMove(HPS hps, const POINTL* point)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return FALSE;
    }
    if (point == nullptr || !in_range(*point)) {
        return refuse_parameter("The point is not valid.");
    }
    // Draws nothing; it sets where the next GpiPolyLine starts.
    space->position = *point;
    return TRUE;
}

LONG GpiPolyLine(HPS hps, LONG count, const POINTL* points)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return GPI_ERROR;
    }
    // The count is tested first, since points + count is only meaningful for a positive count and
    // a non-null array.
    if (count <= 0 || points == nullptr || !std::all_of(points, points + count, in_range)) {
        refuse_parameter("The points are not valid.");
        return GPI_ERROR;
    }
    // A first pass checks each segment, starting from the current position, before any pixel is
    // set: a refused call leaves both raster and position as they were.
    POINTL from = space->position;
    for (LONG i = 0; i < count; ++i) {
        // A segment is diagonal when both coordinates change: (0,0) to (10,0) to (10,5) passes, a
        // further step to (12,7) is refused.
        if (points[i].x != from.x && points[i].y != from.y) {
            refuse_parameter("Only horizontal and vertical lines are supported.");
            return GPI_ERROR;
        }
        from = points[i];
    }
    const std::uint32_t rgb = pmcore::rgb_of_colour(space->color);
    for (LONG i = 0; i < count; ++i) {
        draw_line(*space->raster, space->position, points[i], rgb);
        // Each point is the start of the next segment, and the last one stays as the current
        // position, so a following call continues the line.
        space->position = points[i];
    }
    return GPI_OK;
}
