#include "desktop/literal_text.h"

#include <FL/fl_draw.H>

#include <utility>

namespace pmdesktop {

LiteralText::LiteralText(int x, int y, int w, int h, std::string text)
    : Fl_Widget(x, y, w, h), text_(std::move(text))
{
    box(FL_NO_BOX);
}

void LiteralText::draw()
{
    fl_push_clip(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    // The (text, length, x, y) form draws bytes as UTF-8 without any markup.
    fl_draw(text_.data(), static_cast<int>(text_.size()), x(), y() + fl_height() - fl_descent());
    fl_pop_clip();
}

LiteralButton::LiteralButton(int x, int y, int w, int h, std::string caption)
    : Fl_Button(x, y, w, h), caption_(std::move(caption))
{
}

void LiteralButton::draw()
{
    Fl_Button::draw(); // box and focus frame; the widget has no label of its own
    fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4);
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    const int n = static_cast<int>(caption_.size());
    const int tx = x() + (w() - static_cast<int>(fl_width(caption_.data(), n))) / 2;
    const int ty = y() + (h() - fl_height()) / 2 + fl_height() - fl_descent();
    fl_draw(caption_.data(), n, tx, ty);
    fl_pop_clip();
}

int text_width(const std::string& text)
{
    return static_cast<int>(fl_width(text.data(), static_cast<int>(text.size())) + 0.5);
}

} // namespace pmdesktop
