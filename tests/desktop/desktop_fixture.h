// The desktop tests' fixture: one X session (Xvfb and openbox) for the test program, which
// starts the stand-in's test program on it. Skips when the X programs are not installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "x_session_test.h"
#include "x_tools.h"

namespace desktop_test {

inline const std::string notifier_title = "^Yotra 3\\.5, 27\\.3\\.97$";

class DesktopTest : public XSessionTest<> {
  protected:
    // Starts the test program in a mode ("window", "box", "dialog", "beep") and waits until
    // it has shown its window; `args` are more arguments (the window's position).
    std::unique_ptr<Child> start_app(const std::string& mode, const std::vector<std::string>& args = {});
    // The program's frame, once the window manager lists it.
    unsigned long notifier();
};

} // namespace desktop_test
