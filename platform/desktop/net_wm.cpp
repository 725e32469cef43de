#include "desktop/net_wm.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <strings.h>

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "pmcore/program_picture.h"

namespace pmdesktop {

namespace {

Atom atom(const char* name)
{
    return XInternAtom(fl_display, name, False);
}

// A 32-bit property of the root window (Xlib hands each item over as a long).
std::vector<long> root_cardinals(const char* name)
{
    std::vector<long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), atom(name), 0, 4096, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        out.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return out;
}

bool is_true(const char* value)
{
    for (const char* yes : {"true", "on", "yes", "1"}) {
        if (strcasecmp(value, yes) == 0) {
            return true;
        }
    }
    return false;
}

// The window's _NET_WM_STATE as it stands, or nothing when it has none.
std::optional<std::vector<Atom>> window_states(Window xid)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, xid, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        return std::nullopt;
    }
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    std::vector<Atom> states(atoms, atoms + count);
    XFree(data);
    return states;
}

void set_window_states(Window xid, const std::vector<Atom>& states)
{
    XChangeProperty(fl_display, xid, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// Adds states to _NET_WM_STATE of a window the window manager has not taken on yet.
void add_states(Window xid, const std::vector<Atom>& add)
{
    std::vector<Atom> states = window_states(xid).value_or(std::vector<Atom>{});
    for (const Atom a : add) {
        if (std::find(states.begin(), states.end(), a) == states.end()) {
            states.push_back(a);
        }
    }
    set_window_states(xid, states);
}

// The server's time now: the time stamp of a property change of our own.
Time server_time(Window xid)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(fl_display, xid, &attributes);
    XSelectInput(fl_display, xid, attributes.your_event_mask | PropertyChangeMask);
    const Atom stamp = atom("_YOTRA_TIME_STAMP");
    XChangeProperty(fl_display, xid, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    struct Wanted {
        Window window;
        Atom property;
    } wanted{xid, stamp};
    XEvent ev{};
    XIfEvent(
        fl_display, &ev,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* w = reinterpret_cast<const Wanted*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == w->window &&
                   e->xproperty.atom == w->property;
        },
        reinterpret_cast<XPointer>(&wanted));
    XDeleteProperty(fl_display, xid, stamp);
    XSelectInput(fl_display, xid, attributes.your_event_mask);
    return ev.xproperty.time;
}

} // namespace

void remove_skip_taskbar(Fl_Window* window)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return;
    }
    const Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(fl_display, "_NET_WM_STATE_SKIP_TASKBAR", False);

    // A window manager that has not yet taken the window on reads the property when it does.
    if (std::optional<std::vector<Atom>> states = window_states(xid)) {
        states->erase(std::remove(states->begin(), states->end(), skip), states->end());
        set_window_states(xid, *states);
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
        // A box or dialog comes because of what the user did or must know now: it takes the
        // focus, and Return goes to it.
        stamp_user_time(window);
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

FrameWishes read_frame_wishes()
{
    FrameWishes wishes;
    const char* text = XResourceManagerString(fl_display);
    if (!text) {
        return wishes;
    }
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(text);
    if (!db) {
        return wishes;
    }
    auto on = [db](const char* name, const char* class_name) {
        char* type = nullptr;
        XrmValue value{};
        return XrmGetResource(db, name, class_name, &type, &value) == True && value.addr &&
               is_true(value.addr);
    };
    wishes.keep_above = on("yotra.keepAbove", "Yotra.KeepAbove");
    wishes.all_workspaces = on("yotra.allWorkspaces", "Yotra.AllWorkspaces");
    XrmDestroyDatabase(db);
    return wishes;
}

Rect work_area(const Rect& screen)
{
    const std::vector<long> current = root_cardinals("_NET_CURRENT_DESKTOP");
    const std::vector<long> areas = root_cardinals("_NET_WORKAREA");
    std::size_t at = current.empty() ? 0 : static_cast<std::size_t>(current[0]) * 4;
    if (at + 4 > areas.size()) {
        at = 0; // some window managers give one area for all workspaces
    }
    if (areas.size() < at + 4) {
        return screen;
    }
    const Rect area{static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]),
                    static_cast<int>(areas[at + 2]), static_cast<int>(areas[at + 3])};
    const int left = std::max(area.x, screen.x), top = std::max(area.y, screen.y);
    const int right = std::min(area.right(), screen.right()),
              bottom = std::min(area.bottom(), screen.bottom());
    if (right <= left || bottom <= top) {
        return screen;
    }
    return {left, top, right - left, bottom - top};
}

void watch_work_area()
{
    const Window root = RootWindow(fl_display, fl_screen);
    XWindowAttributes attributes{};
    XGetWindowAttributes(fl_display, root, &attributes);
    XSelectInput(fl_display, root, attributes.your_event_mask | PropertyChangeMask);
}

bool changes_work_area(const void* xevent)
{
    const auto* e = static_cast<const XEvent*>(xevent);
    return e->type == PropertyNotify && e->xproperty.window == RootWindow(fl_display, fl_screen) &&
           (e->xproperty.atom == atom("_NET_WORKAREA") || e->xproperty.atom == atom("_NET_CURRENT_DESKTOP"));
}

void set_size_hints(Fl_Window* window)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return;
    }
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) {
        return;
    }
    // The toolkit asks for StaticGravity, which fluxbox reads as a place for the frame's own
    // corner. With no frame around the window, north-west gravity means the same to all.
    hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    hints->x = window->x();
    hints->y = window->y();
    hints->width = hints->min_width = hints->max_width = window->w();
    hints->height = hints->min_height = hints->max_height = window->h();
    hints->win_gravity = NorthWestGravity;
    XSetWMNormalHints(fl_display, xid, hints);
    XFree(hints);
}

void show_frame(Fl_Window* window, const FrameWishes& wishes)
{
    // Under a grab the window manager cannot read the new window before its hints are set.
    XGrabServer(fl_display);
    window->show();
    const Window xid = fl_xid(window);
    if (xid) {
        set_size_hints(window);
        // Said outright, so that a rule can tell the notifier from its boxes and dialog, which
        // share its class (sway's window_type="normal").
        const Atom normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
        XChangeProperty(fl_display, xid, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&normal), 1);
        std::vector<Atom> states;
        if (wishes.keep_above) {
            states.push_back(atom("_NET_WM_STATE_ABOVE"));
        }
        if (wishes.all_workspaces) {
            states.push_back(atom("_NET_WM_STATE_STICKY"));
            // Some window managers (openbox) put a window on every workspace only this way.
            const long all = 0xFFFFFFFF;
            XChangeProperty(fl_display, xid, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&all), 1);
        }
        if (!states.empty()) {
            add_states(xid, states);
        }
    }
    XUngrabServer(fl_display);
    XFlush(fl_display);
}

void name_the_program()
{
    Fl_Window::default_xclass("yotra");
    // Made once; the toolkit keeps pointers to the pictures for every window it shows later.
    static std::vector<unsigned char> small, large;
    static std::unique_ptr<Fl_RGB_Image> icons[2];
    if (icons[0]) {
        return;
    }
    const std::optional<pmcore::Raster> picture = pmcore::program_picture();
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        return;
    }
    const int w = picture->width, h = picture->height;
    // Top row first, as the toolkit takes images; twice the size too, for desktops that show
    // larger icons, pixel for pixel so that it stays sharp.
    small.resize(static_cast<std::size_t>(w * h * 3));
    large.resize(static_cast<std::size_t>(w * h * 12));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = picture->at(x, h - 1 - y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                          static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
            std::copy(rgb, rgb + 3, &small[static_cast<std::size_t>((y * w + x) * 3)]);
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    std::copy(rgb, rgb + 3,
                              &large[static_cast<std::size_t>(((2 * y + dy) * 2 * w + 2 * x + dx) * 3)]);
                }
            }
        }
    }
    icons[0] = std::make_unique<Fl_RGB_Image>(small.data(), w, h, 3);
    icons[1] = std::make_unique<Fl_RGB_Image>(large.data(), 2 * w, 2 * h, 3);
    const Fl_RGB_Image* list[2] = {icons[0].get(), icons[1].get()};
    Fl_Window::default_icons(list, 2);
}

void stamp_user_time(Fl_Window* window)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return;
    }
    const long now = static_cast<long>(server_time(xid));
    XChangeProperty(fl_display, xid, atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&now), 1);
}

bool take_focus(Fl_Window* window)
{
    const Window xid = fl_xid(window);
    if (!fl_display || !xid) {
        return false;
    }
    // The window itself is mapped before the window manager's frame around it.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(fl_display, xid, &attributes) || attributes.map_state != IsViewable) {
        return false;
    }
    Window focused = None;
    int revert = 0;
    XGetInputFocus(fl_display, &focused, &revert);
    if (focused != xid) {
        XSetInputFocus(fl_display, xid, RevertToParent, server_time(xid));
        XFlush(fl_display);
    }
    return true;
}

bool may_show(const void* xevent, Fl_Window* window)
{
    const auto* e = static_cast<const XEvent*>(xevent);
    if (!window->shown()) {
        return false;
    }
    const Window xid = fl_xid(window);
    return (e->type == MapNotify && e->xmap.window == xid) || (e->type == Expose && e->xexpose.window == xid);
}

} // namespace pmdesktop
