// The real desktop: the stand-in on an X11 display through FLTK 1.3.
//
// The core owns every loop; wait() runs FLTK's event handling until input arrives, wake() is
// called or the deadline passes. Everything but wake() runs on the window thread.
#pragma once

#include <memory>
#include <string>

#include "pmcore/driver.h"

namespace pmdesktop {

class Desktop final : public pmcore::Driver {
  public:
    Desktop();
    ~Desktop() override;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Connects to the X display named by $DISPLAY; false when there is none. open() calls it,
    // a process entry may call it first to tell the user why the program cannot start.
    bool open_display();
    // The display that open_display() tries, for messages.
    static std::string display_name();

    bool open() override;
    void close() override;
    int screen_width() override;
    int screen_height() override;
    void wait(std::uint64_t deadline_ms) override;
    void wake() override;
    bool next_input(pmcore::Input& out) override;
    bool create_frame(HWND frame, const std::string& title, bool tasklist) override;
    bool place_frame(HWND frame, int x, int y, int cx, int cy, bool show) override;
    void present(HWND frame, const pmcore::Raster& raster) override;
    void destroy_frame(HWND frame) override;
    bool show_box(const pmcore::BoxView& box) override;
    void close_box(ULONG id) override;
    bool show_dialog(const pmcore::DialogView& dialog) override;
    void close_dialog(HWND dialog) override;
    void beep(ULONG frequency, ULONG duration_ms) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pmdesktop
