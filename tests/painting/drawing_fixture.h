// A client window of the notifier's size on the test desktop, with a presentation space
// open on it: the target of the drawing-call tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "headless/headless.h"
#include "pm/pm.h"
#include "pmcore/raster.h"
#include "reference_drawing.h"
#include "test_window.h"

class DrawingTest : public ::testing::Test, public TestWindow {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The window's pixels, as the presentation space draws into them.
    pmcore::Raster& raster();
    // Every pixel of the raster that differs from `background`, as (x, y) pairs.
    std::vector<std::pair<int, int>> changed(std::uint32_t background);

    headless::Desktop desktop;
    HPS hps = 0;
};
