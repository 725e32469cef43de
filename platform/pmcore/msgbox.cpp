// Message boxes: shown by the backend, waited for in a modal loop on the calling thread, so
// the owner's timer and repaints go on while the box is open.
#include "pm/testing.h"
#include "pm/win.h"
#include "pmcore/driver.h"
#include "pmcore/queue.h"
#include "pmcore/state.h"

using namespace pmcore;

ULONG WinMessageBox(HWND, HWND owner, PCSZ text, PCSZ title, ULONG, ULONG style)
{
    State& s = state();
    BoxView view;
    {
        std::lock_guard lock(s.mu);
        view.id = s.next_box++;
    }
    view.owner = owner;
    view.title = title != nullptr ? title : "";
    view.text = text != nullptr ? text : "";
    view.style = style;
    if (!driver().show_box(view)) {
        return 0;
    }
    {
        std::lock_guard lock(s.mu);
        s.boxes[view.id] = true;
        if (Window* w = find_window(s, owner)) {
            ++w->modal_owners;
        }
    }
    modal_loop([&] {
        std::lock_guard lock(s.mu);
        return !s.boxes[view.id];
    });
    driver().close_box(view.id);
    std::lock_guard lock(s.mu);
    s.boxes.erase(view.id);
    if (Window* w = find_window(s, owner)) {
        --w->modal_owners;
    }
    return MBID_OK;
}
