// A private X display for the desktop tests: Xvfb with openbox as window manager, and the
// test's own connection to it for reading pixels and watching the bell.
#pragma once

#include <X11/Xlib.h>
#include <memory>
#include <string>

#include "child_process.h"

namespace desktop_test {

class XSession {
  public:
    static constexpr int width = 1024;
    static constexpr int height = 768;

    // The programs the desktop tests need that are not installed; empty when all are.
    static std::string missing_programs();

    // Starts the server and the window manager and points DISPLAY at them; false with a reason.
    bool start(std::string& error);
    void stop();
    ~XSession() { stop(); }

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> window_manager_;
    Display* display_ = nullptr;
    std::string name_;
};

} // namespace desktop_test
