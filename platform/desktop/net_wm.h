// Window-manager hints (EWMH) that FLTK does not set the way the stand-in needs them.
#pragma once

#include "desktop/placement.h"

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

// What the user asks of the notifier's frame in the X resources (xrdb), as X programs are asked:
// Yotra.keepAbove and Yotra.allWorkspaces, "true", "on", "yes" or "1". Off when unset.
struct FrameWishes {
    bool keep_above = false;
    bool all_workspaces = false;
};
FrameWishes read_frame_wishes();

// The part of the screen that panels, docks and bars leave free (_NET_WORKAREA of the current
// workspace, within the screen); the whole screen when the window manager says nothing.
Rect work_area(const Rect& screen);
// From now on the root window's property changes reach the event handlers: the work area and
// the current workspace.
void watch_work_area();
// Whether an X event tells that the work area may have changed.
bool changes_work_area(const void* xevent);

// Shows a frame of fixed size at its place so that every window manager reads it alike: the
// size hints (min = max = the size, position and size given by the user and the program, north-
// west gravity, which stands for the client's own corner on a borderless window), the states
// asked for, and the program's icon are in place before the window manager takes it on.
void show_frame(Fl_Window* window, const FrameWishes& wishes);
// After the toolkit has written its own size hints again (every move and resize).
void set_size_hints(Fl_Window* window);

// The program's class and icon for every window it shows (WM_CLASS "yotra", "Yotra").
void name_the_program();

// The window takes the focus as a window the user has just asked for: the window manager's
// focus-stealing prevention (openbox) otherwise only marks it as demanding attention.
void stamp_user_time(Fl_Window* window);
// Gives a box or dialog that the window manager has just shown the focus, unless it has it;
// false while the window cannot take it yet (not viewable). openbox does not focus a new window
// that is transient for an unfocused one, whatever its user time says; it only marks it as
// demanding attention.
bool take_focus(Fl_Window* window);
// Whether an X event tells that `window` may have become viewable (mapped or exposed).
bool may_show(const void* xevent, Fl_Window* window);

} // namespace pmdesktop
