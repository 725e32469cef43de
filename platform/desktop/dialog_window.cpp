#include "desktop/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Secret_Input.H>

#include <algorithm>
#include <utility>

#include "core/field_text.h"
#include "desktop/literal_text.h"
#include "desktop/net_wm.h"
#include "pm/win.h"

namespace pmdesktop {

namespace {

// Entry fields with ES_MARGIN draw their frame outside the text rectangle.
constexpr int field_margin = 3;

} // namespace

DialogWindow::DialogWindow(const pmcore::DialogView& view, const DialogScale& scale, InputSink sink)
    : Fl_Window(scale.x(view.cx), scale.y(view.cy)), dialog_(view.dialog), sink_(std::move(sink))
{
    copy_label(view.title.c_str());
    const int client_h = h();
    for (const pmcore::ControlView& c : view.controls) {
        Rect r = scale.control(c.x, c.y, c.cx, c.cy, client_h);
        Control& ctl =
            controls_.emplace_back(Control{this, c.id, nullptr, (c.style & WS_TABSTOP) != 0, false, {}, 0});
        if (c.window_class == WC_STATIC) {
            ctl.widget = new LiteralText(r.x, r.y, r.w, r.h, c.text);
        } else if (c.window_class == WC_ENTRYFIELD) {
            if (c.style & ES_MARGIN) {
                r = {r.x - field_margin, r.y - field_margin, r.w + 2 * field_margin, r.h + 2 * field_margin};
            }
            Fl_Input* field = (c.style & ES_UNREADABLE) ? new Fl_Secret_Input(r.x, r.y, r.w, r.h)
                                                        : new Fl_Input(r.x, r.y, r.w, r.h);
            // FLTK counts the limit in characters, as the entry field does; the limit in bytes is
            // kept in on_field.
            ctl.text_limit = c.text_limit ? c.text_limit : ENTRYFIELD_DEFAULT_LIMIT;
            field->maximum_size(static_cast<int>(ctl.text_limit));
            field->value(c.text.c_str());
            field->when(FL_WHEN_CHANGED);
            field->callback(on_field, &ctl);
            ctl.text = c.text;
            ctl.widget = field;
        } else if (c.window_class == WC_BUTTON) {
            auto* button = new LiteralButton(r.x, r.y, r.w, r.h, c.text);
            button->callback(on_button, &ctl);
            if (!ctl.tabstop) {
                button->clear_visible_focus();
            }
            ctl.push_button = true;
            ctl.widget = button;
        } else {
            controls_.pop_back(); // a class the stand-in's dialogs do not have
            continue;
        }
        if (!(c.style & WS_VISIBLE)) {
            ctl.widget->hide();
        }
        if (c.style & WS_DISABLED) {
            ctl.widget->deactivate();
        }
    }
    end();
    // Modality is the core's: it keeps input from the owner while the dialog is open.
    size_range(w(), h(), w(), h());
    callback(on_close, this);
}

void DialogWindow::show_at(int x, int y, Fl_Window* owner)
{
    position(x, y);
    force_position(1);
    show_as_dialog(this, owner);
    for (Control& c : controls_) {
        if (c.tabstop && c.widget->visible() && c.widget->active() && c.widget->take_focus()) {
            break;
        }
    }
}

int DialogWindow::handle(int event)
{
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
        press_default();
        return 1;
    }
    return Fl_Window::handle(event);
}

void DialogWindow::press_default()
{
    // A push button with the focus is the default for the moment; else the first push button.
    const Control* target = nullptr;
    for (const Control& c : controls_) {
        if (c.push_button && c.widget == Fl::focus()) {
            target = &c;
            break;
        }
        if (c.push_button && !target && c.widget->active()) {
            target = &c;
        }
    }
    if (target) {
        sink_({pmcore::Input::Kind::DialogCommand, dialog_, target->id, {}});
    }
}

void DialogWindow::on_close(Fl_Widget*, void* data)
{
    // The window manager's close and the Escape key.
    auto* self = static_cast<DialogWindow*>(data);
    self->sink_({pmcore::Input::Kind::DialogClose, self->dialog_, 0, {}});
}

void DialogWindow::on_button(Fl_Widget*, void* data)
{
    auto* c = static_cast<Control*>(data);
    c->owner->sink_({pmcore::Input::Kind::DialogCommand, c->owner->dialog_, c->id, {}});
}

void DialogWindow::on_field(Fl_Widget* widget, void* data)
{
    auto* c = static_cast<Control*>(data);
    auto* field = static_cast<Fl_Input*>(widget);
    std::string now = field->value();
    if (now == c->text) {
        return; // a keystroke that changed nothing (the field is full)
    }
    if (!pmcore::field_takes(now, c->text_limit)) {
        // More than the program's buffer holds: the field takes no such character, so that
        // it never shows more than the program gets. The cursor stays where it was.
        const int grown = static_cast<int>(now.size() - c->text.size());
        const int at =
            std::clamp(field->position() - std::max(grown, 0), 0, static_cast<int>(c->text.size()));
        field->value(c->text.c_str());
        field->position(at);
        return;
    }
    c->text = now;
    c->owner->sink_({pmcore::Input::Kind::DialogText, c->owner->dialog_, c->id, std::move(now)});
}

} // namespace pmdesktop
