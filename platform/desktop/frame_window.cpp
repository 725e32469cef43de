#include "desktop/frame_window.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <utility>

#include "desktop/net_wm.h"

// fl_draw.H brings in X11, whose event macro would replace the core's Input::Kind::Expose.
#undef Expose

namespace pmdesktop {

FrameWindow::FrameWindow(HWND frame, const std::string& title, bool tasklist, const FrameWishes& wishes,
                         InputSink sink)
    : Fl_Window(0, 0, 1, 1), frame_(frame), title_(title), tasklist_(tasklist), wishes_(wishes),
      sink_(std::move(sink))
{
    end();
    border(0);
    box(FL_NO_BOX); // draw() covers every pixel; no flash of the toolkit's grey
    copy_label(title_.c_str());
    callback(on_close, this);
}

void FrameWindow::place(int x, int y, int w, int h, bool show_it)
{
    // Not resizable by the user: the window manager gets min = max = the size.
    size_range(w, h, w, h);
    resize(x, y, w, h);
    force_position(1);
    if (shown() && !lost_) {
        set_size_hints(this); // the toolkit has just written its own
    }
    if (show_it && !lost_) {
        if (!shown()) {
            first_expose_ = true;
            show_frame(this, wishes_);
            after_show(x, y);
        } else {
            show(); // raises a window that is already shown
        }
    }
}

void FrameWindow::after_show(int x, int y)
{
    // FLTK marks borderless windows as not to be listed in the taskbar; the frame is to be
    // listed under its title when it was created for the window list.
    if (tasklist_) {
        remove_skip_taskbar(this);
    }
    // FLTK has pulled the new window onto the screen; it stands where it was placed, partly
    // off the screen if so.
    const int screen_w = Fl::w(), screen_h = Fl::h();
    if (x < 0 || y < 0 || x + w() > screen_w || y + h() > screen_h) {
        move_exactly(this, x, y);
    }
}

void FrameWindow::lost()
{
    if (lost_) {
        return;
    }
    lost_ = true;
    clear_damage();
    sink_({pmcore::Input::Kind::CloseRequest, frame_, 0, {}});
}

void FrameWindow::present(const pmcore::Raster& raster)
{
    if (lost_) {
        return;
    }
    raster_w_ = raster.width;
    raster_h_ = raster.height;
    rgb_.resize(static_cast<std::size_t>(raster_w_ * raster_h_ * 3));
    std::size_t o = 0;
    for (int row = raster_h_ - 1; row >= 0; --row) { // the raster's rows are bottom-up
        for (int col = 0; col < raster_w_; ++col) {
            const std::uint32_t p = raster.at(col, row);
            rgb_[o++] = static_cast<unsigned char>(p >> 16);
            rgb_[o++] = static_cast<unsigned char>(p >> 8);
            rgb_[o++] = static_cast<unsigned char>(p);
        }
    }
    redraw();
}

void FrameWindow::draw()
{
    if (lost_) {
        return;
    }
    if (damage() & FL_DAMAGE_EXPOSE) {
        if (first_expose_) {
            first_expose_ = false; // the core paints a newly shown window already
        } else {
            // Uncovered: the core erases and repaints, then presents again.
            sink_({pmcore::Input::Kind::Expose, frame_, 0, {}});
        }
    }
    const int iw = std::min(raster_w_, w());
    const int ih = std::min(raster_h_, h());
    if (iw > 0 && ih > 0) {
        fl_draw_image(rgb_.data(), 0, 0, iw, ih, 3, raster_w_ * 3);
    }
    fl_color(255, 255, 255);
    if (iw < w()) {
        fl_rectf(iw, 0, w() - iw, h());
    }
    if (ih < h()) {
        fl_rectf(0, ih, iw, h() - ih);
    }
}

int FrameWindow::handle(int event)
{
    if (event == FL_PUSH) {
        if (Fl::event_button() == FL_LEFT_MOUSE && Fl::event_clicks() > 0) {
            // A third click starts a new pair instead of counting as another double click:
            // FLTK counts on while the same button is pressed again soon at the same place.
            Fl::event_clicks(0);
            Fl::event_is_click(0);
            sink_({pmcore::Input::Kind::DoubleClick, frame_, 0, {}});
        }
        return 1;
    }
    return Fl_Window::handle(event);
}

void FrameWindow::on_close(Fl_Widget*, void* data)
{
    auto* self = static_cast<FrameWindow*>(data);
    // FLTK calls back for the window manager's close and for the Escape key alike; only the
    // former closes the notifier.
    if (Fl::event() == FL_CLOSE) {
        self->sink_({pmcore::Input::Kind::CloseRequest, self->frame_, 0, {}});
    }
}

} // namespace pmdesktop
