#include "desktop/net_wm.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <vector>

namespace pmdesktop {

void remove_skip_taskbar(Fl_Window* window)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return;
    }
    const Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(fl_display, "_NET_WM_STATE_SKIP_TASKBAR", False);

    // A window manager that has not yet taken the window on reads the property when it does.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        std::vector<Atom> keep;
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (atoms[i] != skip) {
                keep.push_back(atoms[i]);
            }
        }
        XFree(data);
        XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(keep.data()), static_cast<int>(keep.size()));
    }

    // One that manages it already owns the property and takes changes only as requests.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 0; // _NET_WM_STATE_REMOVE
    ev.xclient.data.l[1] = static_cast<long>(skip);
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1; // asked for by a normal application
    XSendEvent(fl_display, DefaultRootWindow(fl_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(fl_display);
}

void show_as_dialog(Fl_Window* window, Fl_Window* owner)
{
    // Under a grab the window manager cannot read the new window before its hints are set.
    XGrabServer(fl_display);
    window->show();
    const Window xid = fl_xid(window);
    if (xid) {
        const Atom type = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False);
        const Atom dialog = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(fl_display, xid, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dialog), 1);
        // Motif hints: functions move and close; decorations border, title and menu.
        const Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
        const long hints[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
        XChangeProperty(fl_display, xid, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
        if (owner && owner->shown() && fl_xid(owner)) {
            XSetTransientForHint(fl_display, xid, fl_xid(owner));
            // Modal to its owner: the owner takes no input while it is open.
            const Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
            const Atom modal = XInternAtom(fl_display, "_NET_WM_STATE_MODAL", False);
            XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&modal), 1);
        }
    }
    XUngrabServer(fl_display);
    XFlush(fl_display);
}

void move_exactly(Fl_Window* window, int x, int y)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return;
    }
    XMoveWindow(fl_display, xid, x, y);
    XFlush(fl_display);
}

} // namespace pmdesktop
