// The stand-in's top-level frame on X11: a borderless window that shows the raster the core
// painted and reports double clicks, exposes and the desktop's close.
#pragma once

#include <FL/Fl_Window.H>

#include <string>
#include <vector>

#include "desktop/inputs.h"
#include "desktop/net_wm.h"
#include "pm/types.h"
#include "pmcore/raster.h"

namespace pmdesktop {

class FrameWindow : public Fl_Window {
  public:
    FrameWindow(HWND frame, const std::string& title, bool tasklist, const FrameWishes& wishes,
                InputSink sink);

    // Geometry in X11 screen pixels; shows the window when `show` is set.
    void place(int x, int y, int w, int h, bool show);
    void present(const pmcore::Raster& raster);
    // Another client destroyed the X window: nothing is drawn into it any more, and the
    // desktop's close reaches the core once.
    void lost();
    bool is_lost() const { return lost_; }

    int handle(int event) override;

  protected:
    void draw() override;

  private:
    static void on_close(Fl_Widget* widget, void* data);
    void after_show(int x, int y);

    HWND frame_;
    std::string title_;
    bool tasklist_;
    FrameWishes wishes_;
    InputSink sink_;
    bool lost_ = false;
    // The core repaints a window it shows for the first time by itself; the expose of that
    // first mapping must not ask for a second repaint.
    bool first_expose_ = false;
    int raster_w_ = 0;
    int raster_h_ = 0;
    std::vector<unsigned char> rgb_; // top row first, 3 bytes a pixel
};

} // namespace pmdesktop
