// Window-manager hints (EWMH) that FLTK does not set the way the stand-in needs them.
#pragma once

class Fl_Window;

namespace pmdesktop {

// Takes _NET_WM_STATE_SKIP_TASKBAR off a top-level window, whether or not the window manager
// has taken the window on yet, so that the desktop lists it in its taskbar and window list.
// Kept free of X11 headers: their macros (Expose, ...) clash with the core's names.
void remove_skip_taskbar(Fl_Window* window);

} // namespace pmdesktop
