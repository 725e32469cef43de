// Drawing attributes, text and lines of a presentation space, drawn into its window's raster.
#include "pm/gpi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "core/font.h"
#include "core/paint.h"

namespace {

constexpr LONG GPI_ERROR = 0;
constexpr LONG GPI_OK = 1;

// Points further out are refused: the line arithmetic below stays within 64 bits for them.
constexpr LONG kCoordinateLimit = 1 << 27;

bool in_range(const POINTL& p)
{
    return p.x > -kCoordinateLimit && p.x < kCoordinateLimit && p.y > -kCoordinateLimit &&
           p.y < kCoordinateLimit;
}

pmcore::PresentationSpace* space_of(HPS hps)
{
    pmcore::PresentationSpace* space = pmcore::presentation_space(hps);
    if (space == nullptr || space->raster == nullptr) {
        pmcore::set_error(pmcore::PMERR_INVALID_HPS, "The presentation space handle is not valid.");
        return nullptr;
    }
    return space;
}

BOOL refuse_parameter(const char* why)
{
    pmcore::set_error(pmcore::PMERR_INVALID_PARAMETER, why);
    return FALSE;
}

// a / n rounded to the nearest integer, halves away from zero; n > 0.
long long rounded_quotient(long long a, long long n)
{
    return a >= 0 ? (2 * a + n) / (2 * n) : -((2 * -a + n) / (2 * n));
}

// A solid line one pixel wide, both end points included. Only the steps along the longer
// axis that land inside the raster are visited, so a far-reaching line costs no more than
// the raster is wide.
void draw_line(pmcore::Raster& raster, POINTL from, POINTL to, std::uint32_t rgb)
{
    const long long dx = static_cast<long long>(to.x) - from.x;
    const long long dy = static_cast<long long>(to.y) - from.y;
    const bool x_major = std::llabs(dx) >= std::llabs(dy);
    const long long steps = std::max(std::llabs(dx), std::llabs(dy));
    if (steps == 0) {
        raster.set(from.x, from.y, rgb);
        return;
    }
    const long long major_start = x_major ? from.x : from.y;
    const long long minor_start = x_major ? from.y : from.x;
    const long long major_sign = (x_major ? dx : dy) > 0 ? 1 : -1;
    const long long minor_delta = x_major ? dy : dx;
    const long long extent = x_major ? raster.width : raster.height;

    long long first = 0;
    long long last = steps;
    if (major_sign > 0) {
        first = std::max(first, -major_start);
        last = std::min(last, extent - 1 - major_start);
    } else {
        first = std::max(first, major_start - (extent - 1));
        last = std::min(last, major_start);
    }
    for (long long k = first; k <= last; ++k) {
        const long long major = major_start + major_sign * k;
        const long long minor = minor_start + rounded_quotient(k * minor_delta, steps);
        const long long x = x_major ? major : minor;
        const long long y = x_major ? minor : major;
        raster.set(static_cast<int>(x), static_cast<int>(y), rgb); // both within the coordinate limit
    }
}

} // namespace

BOOL GpiSetColor(HPS hps, LONG color)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return FALSE;
    }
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
    space->position = *point;
    return TRUE;
}

LONG GpiPolyLine(HPS hps, LONG count, const POINTL* points)
{
    pmcore::PresentationSpace* space = space_of(hps);
    if (space == nullptr) {
        return GPI_ERROR;
    }
    if (count <= 0 || points == nullptr || !std::all_of(points, points + count, in_range)) {
        refuse_parameter("The points are not valid.");
        return GPI_ERROR;
    }
    const std::uint32_t rgb = pmcore::rgb_of_colour(space->color);
    for (LONG i = 0; i < count; ++i) {
        draw_line(*space->raster, space->position, points[i], rgb);
        space->position = points[i];
    }
    return GPI_OK;
}
