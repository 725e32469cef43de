/*
 * Finds, inspects and drives windows on the test's X server, and turns their pixels into images
 * and text. Searching by title, the stacking order and the check for a vanished window use the
 * connection set by use_session_display, and fall back to command-line programs without one. Keys,
 * clicks, closing, wm_geometry and window_property run such programs in either case. Functions
 * that take a limit poll through eventually until their condition holds or time runs out. An image
 * from grab can be cropped and passed on to read_text.
 */
#include "x_tools.h"

#include <regex.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace desktop_test {

// Pixels are appended row by row, the same order grab uses. The rectangle is not clipped here, so
// the caller keeps it within the source image.
Image Image::crop(int x, int y, int w, int h) const
{
    Image out;
    out.width = w;
    out.height = h;
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
            out.pixels.push_back(at(col, row));
        }
    }
    return out;
}

// Pads to eight digits, as wmctrl prints ids: 0x1400003 becomes 0x01400003. window_gone searches
// wmctrl's output for exactly this text, so the padding matters.
std::string hex(unsigned long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08lx", id);
    return buf;
}

namespace {

// The test's own connection to the session's server: the pollers below ask it rather than start
// a program per look, which cost a pair of processes every few milliseconds of each wait.
Display* session_display = nullptr;

// Windows go away while they are looked at (a box closed, a probe destroyed): the error such a
// request gets is an answer, not a reason to end the test process, as Xlib's default would.
int ignore_x_error(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The failed request still reports through its own return value,
    // which the callers check.
    return 0;
}

// Walks the tree depth first, adding a matching window before its descendants. It goes below
// windows without a title or a match too, because a window manager's frame holds the program's
// window as a child.
void collect_named(Display* d, Window w, const regex_t& name, std::vector<unsigned long>& out)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The window may have gone since its parent was listed; it then adds nothing.
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // A window that is not viewable has no viewable child either.
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) {
            continue;
        }
        char* title = nullptr;
        if (XFetchName(d, children[i], &title) && title) {
            if (regexec(&name, title, 0, nullptr, 0) == 0) {
                out.push_back(children[i]);
            }
            XFree(title);
        }
        collect_named(d, children[i], name, out);
    }
    if (children) {
        XFree(children);
    }
}

// The window manager keeps these lists on the root window. The result is empty when the property
// is not set.
std::vector<unsigned long> client_list(Display* d, const char* which = "_NET_CLIENT_LIST")
{
    std::vector<unsigned long> ids;
    const Atom list = XInternAtom(d, which, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // Xlib hands over 32-bit property items as an array of longs, whatever the size of long,
        // so the data can be read directly as Window values.
        const Window* w = reinterpret_cast<const Window*>(data);
        ids.assign(w, w + count);
    }
    if (data) {
        XFree(data);
    }
    return ids;
}

} // namespace

void use_session_display(Display* d)
{
    // Null returns the pollers to the external programs, and must be set before the connection is
    // closed so that none of them uses it afterwards. The error handler is process-wide and stays
    // installed.
    session_display = d;
    if (d) {
        XSetErrorHandler(ignore_x_error);
    }
}

std::vector<unsigned long> find_windows(const std::string& name_regex)
{
    std::vector<unsigned long> ids;
    if (!session_display) {
        // xdotool prints one decimal id per line.
        const Result r = run({"xdotool", "search", "--onlyvisible", "--name", name_regex});
        std::istringstream in(r.out);
        unsigned long id = 0;
        while (in >> id) {
            ids.push_back(id);
        }
        return ids;
    }
    regex_t name{};
    // A pattern that does not compile gives the same empty result as one that matches nothing.
    if (regcomp(&name, name_regex.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return ids;
    }
    // Under a grab the tree cannot change while it is walked.
    XGrabServer(session_display);
    collect_named(session_display, DefaultRootWindow(session_display), name, ids);
    XUngrabServer(session_display);
    // XUngrabServer only queues its request. Without this round trip the grab could last until the
    // next flush, with every other client blocked meanwhile.
    XSync(session_display, False);
    regfree(&name);
    return ids;
}

std::optional<unsigned long> wait_window(const std::string& name_regex, std::chrono::milliseconds limit)
{
    std::optional<unsigned long> found;
    eventually(
        [&] {
            const auto ids = find_windows(name_regex);
            if (!ids.empty()) {
                // With several matches the first one found wins, so a pattern should fit a single
                // window.
                found = ids.front();
            }
            return found.has_value();
        },
        limit);
    return found;
}

std::vector<unsigned long> stacking_order()
{
    if (session_display) {
        // This list runs from the bottom window to the top one.
        return client_list(session_display, "_NET_CLIENT_LIST_STACKING");
    }
    std::vector<unsigned long> ids;
    const std::string value = window_property(0, "_NET_CLIENT_LIST_STACKING");
    for (std::size_t at = value.find("0x"); at != std::string::npos; at = value.find("0x", at + 2)) {
        ids.push_back(std::stoul(value.substr(at), nullptr, 16));
    }
    return ids;
}

// Gone means that the window manager no longer lists the window; this is not a check that the
// window was destroyed.
bool window_gone(unsigned long id, std::chrono::milliseconds limit)
{
    return eventually(
        [&] {
            if (session_display) {
                const auto ids = client_list(session_display);
                return std::find(ids.begin(), ids.end(), id) == ids.end();
            }
            const Result r = run({"wmctrl", "-l"});
            return r.out.find(hex(id)) == std::string::npos;
        },
        limit);
}

std::optional<Geometry> wm_geometry(unsigned long id)
{
    const Result r = run({"wmctrl", "-lG"});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string wid, desktop, host;
        Geometry g;
        if (!(fields >> wid >> desktop >> g.x >> g.y >> g.w >> g.h >> host)) {
            continue;
        }
        // Compared as numbers, so the zero padding in wmctrl's column does not matter.
        if (std::stoul(wid, nullptr, 16) != id) {
            continue;
        }
        // The title is the rest of the line and may contain spaces, so it cannot be read with >>
        // like the fields before it.
        std::getline(fields, g.title);
        // For a blank title the search gives npos, and the erase then clears the whole string.
        g.title.erase(0, g.title.find_first_not_of(' '));
        return g;
    }
    return std::nullopt;
}

// Id 0 stands for the root window. Only the text after the equals sign is returned, so
// "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" gives "0, 0, 0, 0"; output without " = " gives an
// empty string.
std::string window_property(unsigned long id, const std::string& property)
{
    const Result r =
        id == 0 ? run({"xprop", "-root", property}) : run({"xprop", "-id", std::to_string(id), property});
    const auto eq = r.out.find(" = ");
    if (eq == std::string::npos) {
        return "";
    }
    std::string value = r.out.substr(eq + 3);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

Geometry client_area(Display* d, unsigned long id)
{
    XWindowAttributes a{};
    XGetWindowAttributes(d, id, &a);
    int x = 0, y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be the window manager's
    // frame, so the window's origin is translated to root coordinates instead.
    XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height, {}};
}

Geometry outer_area(Display* d, unsigned long id)
{
    Geometry g = client_area(d, id);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window without the four extents keeps its client area as its outer area.
    if (XGetWindowProperty(d, id, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        count == 4) {
        const long* e = reinterpret_cast<const long*>(data); // left, right, top, bottom
        // With extents 4, 4, 28, 4, a 200x100 client at 300,300 becomes 208x132 at 296,272.
        g.x -= static_cast<int>(e[0]);
        g.y -= static_cast<int>(e[2]);
        g.w += static_cast<int>(e[0] + e[1]);
        g.h += static_cast<int>(e[2] + e[3]);
    }
    if (data) {
        XFree(data);
    }
    return g;
}

bool activate(unsigned long id)
{
    // --sync waits until the window is active, so keys sent afterwards reach it.
    return run({"xdotool", "windowactivate", "--sync", std::to_string(id)}).status == 0;
}

bool press_keys(const std::vector<std::string>& keys)
{
    // No window is named, so the keys go to whichever has the focus; call activate first.
    std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(argv).status == 0;
}

bool type_text(const std::string& text)
{
    // The -- ends the options, so text that starts with a dash is still typed.
    return run({"xdotool", "type", "--delay", "40", "--", text}).status == 0;
}

// Makes a keysym typable by binding it to a free keycode. Returns true at once if the keyboard
// already has it, and false if no keycode is free.
bool add_key(Display* d, unsigned long keysym)
{
    if (XKeysymToKeycode(d, keysym) != 0) {
        return true;
    }
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    bool added = false;
    for (int code = max; code >= min && !added; --code) {
        bool unused = true;
        for (int i = 0; i < per; ++i) {
            // The map holds one row of per keysyms for each keycode, starting at min. A keycode is
            // free only if its whole row is empty.
            unused = unused && map[(code - min) * per + i] == NoSymbol;
        }
        if (unused) {
            // Bound both without and with Shift, so the modifier does not change what is typed.
            KeySym syms[2] = {keysym, keysym};
            XChangeKeyboardMapping(d, code, 2, syms, 1);
            added = true;
        }
    }
    XFree(map);
    XSync(d, False);
    return added;
}

bool click(unsigned long id, int x, int y, int count)
{
    // No --sync: it waits for a motion that never comes when the pointer is there already.
    return run({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(x), std::to_string(y),
                "click", "--repeat", std::to_string(count), "--delay", "60", "1"})
               .status == 0;
}

bool wm_close(unsigned long id)
{
    // -i makes wmctrl take the argument as an id instead of a title. This asks for a close; the
    // program may still be running when it returns.
    return run({"wmctrl", "-i", "-c", hex(id)}).status == 0;
}

// Only bells rung after construction are seen, so create the watch before the action under test.
// The XSync makes sure the server has taken the selection by then.
BellWatch::BellWatch(Display* d) : d_(d)
{
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ok_ = XkbQueryExtension(d, &opcode, &event_base_, &error_base, &major, &minor) &&
          XkbSelectEvents(d, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(d, False);
}

// Returns once at least one ring has arrived, so a later one is left for the next call. An empty
// result takes the full limit. Other events on this connection are read and dropped.
std::vector<BellWatch::Ring> BellWatch::rings(std::chrono::milliseconds limit)
{
    std::vector<Ring> out;
    eventually(
        [&] {
            while (XPending(d_) > 0) {
                XkbEvent ev{};
                XNextEvent(d_, &ev.core);
                // All XKB events share one event type, the extension's base; xkb_type tells them
                // apart.
                if (ev.type == event_base_ && ev.any.xkb_type == XkbBellNotify) {
                    out.push_back({ev.bell.pitch, ev.bell.duration});
                }
            }
            return !out.empty();
        },
        limit);
    return out;
}

// Gives an image of width 0 when the window is gone or cannot be read. The size is set only after
// XGetImage succeeds, so callers can test the width.
Image grab(Display* d, unsigned long id)
{
    Image img;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, id, &a)) {
        return img;
    }
    XImage* x = XGetImage(d, id, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                          AllPlanes, ZPixmap);
    if (!x) {
        return img;
    }
    img.width = a.width;
    img.height = a.height;
    // The test server runs at depth 24 with the usual masks: a pixel is 0xRRGGBB.
    for (int row = 0; row < a.height; ++row) {
        for (int col = 0; col < a.width; ++col) {
            img.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(x, col, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(x);
    return img;
}

// No value means that tesseract or the temporary file was not available, which differs from an
// empty text.
std::optional<std::string> read_text(const Image& image)
{
    if (!have_program("tesseract")) {
        return std::nullopt;
    }
    // Three times the size: tesseract reads small screen fonts far better when enlarged.
    constexpr int scale = 3;
    // mkstemp writes the generated name into this array, so it cannot be a string constant.
    char path[] = "/tmp/desktop_test_ocr_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return std::nullopt;
    }
    close(fd);
    {
        // The inner scope closes the stream, so the file is complete before tesseract opens it.
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << image.width * scale << " " << image.height * scale << "\n255\n";
        for (int row = 0; row < image.height * scale; ++row) {
            for (int col = 0; col < image.width * scale; ++col) {
                // Integer division repeats each pixel: output columns 0 to 2 read source column 0,
                // columns 3 to 5 read column 1, and rows likewise.
                const std::uint32_t p = image.at(col / scale, row / scale);
                out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
            }
        }
    }
    // The - sends the text to standard output, and mode 6 treats the image as one uniform block of
    // text.
    const Result r = run({"tesseract", path, "-", "--psm", "6"});
    unlink(path);
    return r.out;
}

} // namespace desktop_test
