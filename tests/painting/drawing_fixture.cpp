/*
 * Opens a 110 by 42 client window with a presentation space and fills its raster with the marker
 * colour, so that tests can recognise drawn pixels by their difference from it. The pmcore state
 * is reset before and after each test.
 */
#include "drawing_fixture.h"

#include "pmcore/paint.h"
#include "pmcore/state.h"

void DrawingTest::SetUp()
{
    pmcore::reset_state();
    ASSERT_TRUE(open_queue("DrawingTarget", WinDefWindowProc));
    ASSERT_TRUE(create_window("DrawingTarget"));
    ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE));
    RECTL rect;
    hps = WinBeginPaint(client, NULLHANDLE, &rect);
    ASSERT_NE(hps, 0u);
    ASSERT_EQ(raster().width, 110);
    ASSERT_EQ(raster().height, 42);
    raster().fill(kMarker);
}

void DrawingTest::TearDown()
{
    // A test may have ended the space itself, and SetUp may have stopped before opening one.
    if (pmcore::presentation_space(hps) != nullptr) {
        WinEndPaint(hps);
    }
    close_window();
    pmcore::reset_state();
}

pmcore::Raster& DrawingTest::raster()
{
    return *pmcore::presentation_space(hps)->raster;
}

std::vector<std::pair<int, int>> DrawingTest::changed(std::uint32_t background)
{
    std::vector<std::pair<int, int>> out;
    const pmcore::Raster& r = raster();
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            if (r.at(x, y) != background) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}
