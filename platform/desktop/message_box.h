// A message box: the title, the text line by line as it stands, one OK button. Return, Escape,
// the button and the window manager's close all dismiss it.
#pragma once

#include <FL/Fl_Window.H>

#include "core/driver.h"
#include "desktop/inputs.h"

namespace pmdesktop {

class MessageBox : public Fl_Window {
  public:
    MessageBox(const pmcore::BoxView& box, InputSink sink);

    ULONG id() const { return id_; }
    // Puts the box's client area at (x, y) in screen pixels and shows it, transient for
    // `owner` when there is one.
    void show_at(int x, int y, Fl_Window* owner);
    int handle(int event) override;

  private:
    static void on_close(Fl_Widget* widget, void* data);
    static void on_ok(Fl_Widget* widget, void* data);
    void dismiss();

    ULONG id_;
    HWND owner_;
    InputSink sink_;
    bool dismissed_ = false;
};

} // namespace pmdesktop
