#include "desktop/message_box.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/literal_text.h"
#include "desktop/net_wm.h"

namespace pmdesktop {

namespace {

constexpr int margin = 16;
constexpr int button_w = 80;
constexpr int button_h = 26;
constexpr int min_width = 200;
constexpr int title_room = 96; // the title bar's margins and buttons

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) {
            return lines;
        }
        start = nl + 1;
    }
}

} // namespace

MessageBox::MessageBox(const pmcore::BoxView& box, InputSink sink)
    : Fl_Window(min_width, 100), id_(box.id), owner_(box.owner), sink_(std::move(sink))
{
    copy_label(box.title.c_str());
    const std::vector<std::string> lines = split_lines(box.text);
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    const int line_h = fl_height() + 2;
    int text_w = 0;
    for (const std::string& line : lines) {
        text_w = std::max(text_w, text_width(line));
    }
    // The window manager's title bar shows the title in full: its text and room for the close
    // button at its end.
    fl_font(FL_HELVETICA_BOLD, FL_NORMAL_SIZE);
    const int title_w = static_cast<int>(fl_width(box.title.c_str())) + title_room;
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    const int width = std::max({min_width, text_w + 2 * margin, button_w + 2 * margin, title_w});
    const int text_h = line_h * static_cast<int>(lines.size());
    const int height = margin + text_h + margin + button_h + margin;
    size(width, height);

    int y = margin;
    for (const std::string& line : lines) {
        new LiteralText(margin, y, width - 2 * margin, line_h, line);
        y += line_h;
    }
    auto* ok =
        new LiteralButton((width - button_w) / 2, height - margin - button_h, button_w, button_h, "OK");
    ok->callback(on_ok, this);
    end();
    // Modal to its owner only: the core keeps input from the owner while the box is open, so
    // that other boxes, and the window manager's close of the notifier, still get through.
    size_range(width, height, width, height);
    callback(on_close, this);
}

void MessageBox::show_at(int x, int y, Fl_Window* owner)
{
    position(x, y);
    force_position(1);
    show_as_dialog(this, owner);
}

int MessageBox::handle(int event)
{
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
        dismiss();
        return 1;
    }
    return Fl_Window::handle(event);
}

void MessageBox::on_close(Fl_Widget*, void* data)
{
    // The window manager's close and the Escape key.
    static_cast<MessageBox*>(data)->dismiss();
}

void MessageBox::on_ok(Fl_Widget*, void* data)
{
    static_cast<MessageBox*>(data)->dismiss();
}

void MessageBox::dismiss()
{
    if (dismissed_) {
        return;
    }
    dismissed_ = true;
    // Hidden at once so that the desktop answers the key; the core deletes it with close_box.
    hide();
    sink_({pmcore::Input::Kind::BoxDismissed, owner_, id_, {}});
}

} // namespace pmdesktop
