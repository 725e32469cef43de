#include "x_screen.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <cctype>

#include "scenarios.h"

namespace screen {
namespace {

const std::string kTitleRegex = "^Yotra 3\\.5, 27\\.3\\.97$";

// Whether a grab shows anything drawn on the window's background: a box holds text and a button.
bool drawn(const desktop_test::Image& image)
{
    if (image.pixels.empty()) {
        return false;
    }
    const std::uint32_t background = image.pixels.front();
    const auto marks = std::count_if(image.pixels.begin(), image.pixels.end(),
                                     [&](std::uint32_t p) { return p != background; });
    return marks > 50;
}

std::string squeeze(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// The fewest edits that turn `pattern` into some part of `text`.
std::size_t distance_to_a_part(const std::string& pattern, const std::string& text)
{
    std::vector<std::size_t> prev(text.size() + 1, 0), cur(text.size() + 1);
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= text.size(); ++j) {
            const std::size_t swap = prev[j - 1] + (pattern[i - 1] == text[j - 1] ? 0 : 1);
            cur[j] = std::min({swap, prev[j] + 1, cur[j - 1] + 1});
        }
        std::swap(prev, cur);
    }
    return *std::min_element(prev.begin(), prev.end());
}

} // namespace

bool reads_as(const std::string& read, const std::string& expected)
{
    const std::string want = squeeze(expected);
    return distance_to_a_part(want, squeeze(read)) <= std::max<std::size_t>(2, want.size() / 12);
}

YotraOnX::YotraOnX(Display* display, const std::string& folder, const std::vector<std::string>& args)
    : display_(display)
{
    std::vector<std::string> argv{"sh", "-c",   "cd \"$1\" && shift && exec \"$@\"",
                                  "sh", folder, YOTRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<desktop_test::Child>(argv);
}

std::optional<unsigned long> YotraOnX::wait_notifier(std::chrono::milliseconds limit)
{
    eventually(
        [&] {
            for (unsigned long id : desktop_test::find_windows(kTitleRegex)) {
                const auto g = desktop_test::client_area(display_, id);
                if (g.w == 110 && g.h == 42) {
                    notifier_ = id;
                }
            }
            return notifier_ != 0 || !child_->running();
        },
        limit);
    if (notifier_ == 0) {
        return std::nullopt;
    }
    return notifier_;
}

desktop_test::Geometry YotraOnX::placement() const
{
    desktop_test::Geometry g = desktop_test::client_area(display_, notifier_);
    g.y = kScreenHeight - (g.y + g.h);
    return g;
}

pmcore::Raster YotraOnX::shown() const
{
    // Read from the root window: only the part on the screen has pixels to read (a window
    // partly off the screen cannot be read itself). The rest keeps kOffScreen.
    const desktop_test::Geometry g = desktop_test::client_area(display_, notifier_);
    pmcore::Raster out(g.w, g.h, kOffScreen);
    const int left = std::max(g.x, 0), top = std::max(g.y, 0);
    const int right = std::min(g.x + g.w, kScreenWidth), bottom = std::min(g.y + g.h, kScreenHeight);
    if (right <= left || bottom <= top) {
        return out;
    }
    XImage* img =
        XGetImage(display_, DefaultRootWindow(display_), left, top, static_cast<unsigned>(right - left),
                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return out;
    }
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            out.set(x - g.x, g.h - 1 - (y - g.y),
                    static_cast<std::uint32_t>(XGetPixel(img, x - left, y - top) & 0xFFFFFF));
        }
    }
    XDestroyImage(img);
    return out;
}

void YotraOnX::look()
{
    for (unsigned long id : desktop_test::find_windows(kTitleRegex)) {
        if (id == notifier_) {
            continue;
        }
        // A window that went away since it was found (the notifier of a program that ends)
        // is neither a box nor the notifier: its size would read as nothing.
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, id, &a)) {
            continue;
        }
        if (a.width == 110 && a.height == 42) {
            notifier_ = id; // the notifier itself, mapped after a box of the creation
            continue;
        }
        if (std::none_of(boxes_.begin(), boxes_.end(), [&](const SeenBox& b) { return b.id == id; })) {
            SeenBox box;
            box.id = id;
            // xprop writes this one as "WM_TRANSIENT_FOR(WINDOW): window id # 0x..."
            const std::string owner =
                desktop_test::run({"xprop", "-id", std::to_string(id), "WM_TRANSIENT_FOR"}).out;
            const auto mark = owner.find("# 0x");
            box.transient_for =
                mark == std::string::npos ? 0 : std::stoul(owner.substr(mark + 2), nullptr, 16);
            box.window_type = desktop_test::window_property(id, "_NET_WM_WINDOW_TYPE");
            boxes_.push_back(box);
        }
    }
}

bool YotraOnX::wait_boxes(std::size_t count, std::chrono::milliseconds limit)
{
    return eventually(
        [&] {
            look();
            return boxes_.size() >= count;
        },
        limit);
}

std::vector<unsigned long> YotraOnX::open_boxes()
{
    look();
    const auto visible = desktop_test::find_windows(kTitleRegex);
    std::vector<unsigned long> open;
    for (const SeenBox& b : boxes_) {
        if (std::find(visible.begin(), visible.end(), b.id) != visible.end()) {
            open.push_back(b.id);
        }
    }
    // Boxes of two threads can be open at once, one over the other, and the later one seen need
    // not be the one on top.
    const auto stack = desktop_test::stacking_order();
    const auto height = [&](unsigned long id) {
        return std::find(stack.begin(), stack.end(), id) - stack.begin();
    };
    std::stable_sort(open.begin(), open.end(),
                     [&](unsigned long a, unsigned long b) { return height(a) < height(b); });
    return open;
}

bool YotraOnX::dismiss_newest()
{
    // Read the topmost: a box below it shows nothing of its own on the screen. A box that is
    // mapped but not drawn yet (a loaded machine, a sanitizer build) reads as nothing: reading
    // starts once the grab shows more than its background, and gives it time, since tesseract
    // itself is slow under load. Meanwhile another box can come over it: the topmost is asked
    // for at every look.
    unsigned long top = 0;
    eventually(
        [&] {
            const auto open = open_boxes();
            top = open.empty() ? 0 : open.back();
            const auto box =
                std::find_if(boxes_.begin(), boxes_.end(), [&](const SeenBox& b) { return b.id == top; });
            if (box == boxes_.end() || box->text) {
                return true;
            }
            const desktop_test::Image image = desktop_test::grab(display_, top);
            if (!drawn(image)) {
                return false;
            }
            box->drawn = true;
            box->text = desktop_test::read_text(image);
            return !box->text || squeeze(*box->text).size() > 2;
        },
        20s);
    if (top == 0) {
        return false;
    }
    desktop_test::wm_close(top);
    desktop_test::window_gone(top, 5s);
    return true;
}

std::optional<int> YotraOnX::answer_until_end(std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (child_->running() && std::chrono::steady_clock::now() < give_up) {
        if (!dismiss_newest()) {
            child_->wait_exit(200ms);
        }
    }
    return child_->wait_exit(1s);
}

} // namespace screen
