// The real yotra on the X display of the test: started in a folder of its own, its window and
// its boxes found by title through the window manager, box texts read from the screen.
#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "pmcore/raster.h"
#include "x_tools.h"

namespace screen {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kOffScreen = 0xFF000000;

struct SeenBox {
    unsigned long id = 0;
    // As read from the screen just before it was dismissed; nothing without tesseract, or when
    // the box showed nothing but its background until it was dismissed.
    std::optional<std::string> text;
    bool drawn = false;
    unsigned long transient_for = 0; // WM_TRANSIENT_FOR, 0 when unset
    std::string window_type;         // xprop's _NET_WM_WINDOW_TYPE
};

class YotraOnX {
  public:
    YotraOnX(Display* display, const std::string& folder, const std::vector<std::string>& args);

    desktop_test::Child& process() { return *child_; }
    // The notifier's window, once mapped and 110 x 42; nothing when it did not come.
    std::optional<unsigned long> wait_notifier(std::chrono::milliseconds limit = 30s);
    unsigned long notifier() const { return notifier_; }
    // Its client area in the desktop's pixels: lower-left corner, y up from the screen's bottom.
    desktop_test::Geometry placement() const;
    // Its pixels, bottom row first; those off the screen are kOffScreen.
    pmcore::Raster shown() const;

    // Every box window seen so far, in the order first seen.
    const std::vector<SeenBox>& boxes() const { return boxes_; }
    // Looks for boxes not seen before; true when there are `count` in all (bounded wait).
    bool wait_boxes(std::size_t count, std::chrono::milliseconds limit = 15s);
    // The box windows open now, from the bottom of the stack to the top.
    std::vector<unsigned long> open_boxes();
    // Reads the topmost open box and closes it as its window manager's close does; false when
    // none is open.
    bool dismiss_newest();
    // Dismisses every box as it comes, until the program ends; its exit status.
    std::optional<int> answer_until_end(std::chrono::milliseconds limit = 30s);

  private:
    void look();

    Display* display_;
    std::unique_ptr<desktop_test::Child> child_;
    unsigned long notifier_ = 0;
    std::vector<SeenBox> boxes_;
};

// Whether `read` (what tesseract read) holds `expected`, up to the slips of the reading.
bool reads_as(const std::string& read, const std::string& expected);

} // namespace screen
