// Texts drawn exactly as they stand. FLTK labels read "@" as a symbol code and "&" as a
// shortcut mark; the program's texts (a server's reply, a host name the user typed) must
// show every character as it is.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Widget.H>

#include <string>

namespace pmdesktop {

// One line of static text, left and top aligned, clipped to the widget.
class LiteralText : public Fl_Widget {
  public:
    LiteralText(int x, int y, int w, int h, std::string text);
    const std::string& text() const { return text_; }

  protected:
    void draw() override;

  private:
    std::string text_;
};

// A push button whose caption is drawn as it stands.
class LiteralButton : public Fl_Button {
  public:
    LiteralButton(int x, int y, int w, int h, std::string caption);

  protected:
    void draw() override;

  private:
    std::string caption_;
};

// Width in pixels of `text` in the current font.
int text_width(const std::string& text);

} // namespace pmdesktop
