// Driving and inspecting the desktop as a user would: xdotool for the mouse and keyboard,
// wmctrl and xprop for what the window manager knows, Xlib for the pixels on the screen.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace desktop_test {

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    std::string title;
};

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, top row first

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    Image crop(int x, int y, int w, int h) const;
};

// The session's own connection, which the lookups below then use instead of starting xdotool or
// wmctrl; nullptr when the session ends.
void use_session_display(Display* d);

// The visible top-level windows whose name matches the extended regular expression.
std::vector<unsigned long> find_windows(const std::string& name_regex);
std::optional<unsigned long> wait_window(const std::string& name_regex,
                                         std::chrono::milliseconds limit = 10s);
bool window_gone(unsigned long id, std::chrono::milliseconds limit = 10s);
// The window manager's clients from the bottom of the stack to the top.
std::vector<unsigned long> stacking_order();

// The window manager's client list entry (wmctrl -lG) of a window.
std::optional<Geometry> wm_geometry(unsigned long id);
// xprop's rendering of a property of a window (0: the root window), "" when it has none.
std::string window_property(unsigned long id, const std::string& property);
// The client area and the whole window with the window manager's frame, in screen pixels.
Geometry client_area(Display* d, unsigned long id);
Geometry outer_area(Display* d, unsigned long id);

// Gives the window the focus and raises it; keys and typing then go to it.
bool activate(unsigned long id);
bool press_keys(const std::vector<std::string>& keys);
bool type_text(const std::string& text);
// Puts a key for `keysym` on the keyboard unless one is there. xdotool would otherwise remap a
// key for every character it types, and each remap keeps the window manager busy for a while.
bool add_key(Display* d, unsigned long keysym);
// Clicks button 1 `count` times at a point of the window.
bool click(unsigned long id, int x, int y, int count);
// Asks the window manager to close the window, as its close button does.
bool wm_close(unsigned long id);

// Rings of the display's bell (XKB bell notifications) from the moment it is made.
class BellWatch {
  public:
    explicit BellWatch(Display* d);
    bool ok() const { return ok_; }
    struct Ring {
        int pitch, duration;
    };
    // The rings reported so far, waiting up to `limit` for the first.
    std::vector<Ring> rings(std::chrono::milliseconds limit);

  private:
    Display* d_;
    int event_base_ = 0;
    bool ok_ = false;
};

Image grab(Display* d, unsigned long id);
// The text tesseract reads in the image, or nothing when tesseract is not installed.
std::optional<std::string> read_text(const Image& image);

std::string hex(unsigned long id);

} // namespace desktop_test
