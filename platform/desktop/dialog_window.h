// A dialog built from the core's view of a template: static texts, entry fields and push
// buttons placed in dialog units, in template order, which is also the tab order.
#pragma once

#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <deque>
#include <string>

#include "core/driver.h"
#include "desktop/dialog_units.h"
#include "desktop/inputs.h"

namespace pmdesktop {

class DialogWindow : public Fl_Window {
  public:
    DialogWindow(const pmcore::DialogView& view, const DialogScale& scale, InputSink sink);

    HWND dialog() const { return dialog_; }
    // Puts the client area at (x, y) in screen pixels, shows the dialog (transient for `owner`
    // when there is one) and puts the focus into the first control with a tab stop.
    void show_at(int x, int y, Fl_Window* owner);
    int handle(int event) override;

  private:
    struct Control {
        DialogWindow* owner;
        ULONG id;
        Fl_Widget* widget;
        bool tabstop;
        bool push_button;
        std::string text; // an entry field's text as last reported
        ULONG text_limit; // an entry field's most characters
    };

    static void on_close(Fl_Widget* widget, void* data);
    static void on_button(Fl_Widget* widget, void* data);
    static void on_field(Fl_Widget* widget, void* data);
    void press_default();

    HWND dialog_;
    InputSink sink_;
    std::deque<Control> controls_; // stable addresses: callbacks hold them
};

} // namespace pmdesktop
