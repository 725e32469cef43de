// Window-manager hints (EWMH) that FLTK does not set the way the stand-in needs them.
#pragma once

class Fl_Window;

namespace pmdesktop {

// Takes _NET_WM_STATE_SKIP_TASKBAR off a top-level window, whether or not the window manager
// has taken the window on yet, so that the desktop lists it in its taskbar and window list.
// Kept free of X11 headers: their macros (Expose, ...) clash with the core's names.
void remove_skip_taskbar(Fl_Window* window);

// Shows a message box or dialog as a dialog window to the window manager: window type dialog,
// transient for `owner` when there is one, movable and closable but neither resizable,
// maximisable nor minimisable. The hints are in place before the window manager takes the
// window on, so that it decorates the window for them from the start.
void show_as_dialog(Fl_Window* window, Fl_Window* owner);

// Moves a shown top-level window to exactly (x, y) in screen pixels: FLTK pulls new windows
// onto the screen, where a position given by the user is to stand as given.
void move_exactly(Fl_Window* window, int x, int y);

} // namespace pmdesktop
