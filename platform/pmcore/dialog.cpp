// Modal dialogs from templates: the dialog and its controls are windows of the core, the
// backend only shows them and reports the user's changes, which arrive as WM_CONTROL and
// WM_COMMAND for the dialog procedure.
#include <cstring>

#include "pm/resources.h"
#include "pm/win.h"
#include "pmcore/constants.h"
#include "pmcore/driver.h"
#include "pmcore/errors.h"
#include "pmcore/queue.h"
#include "pmcore/state.h"

using namespace pmcore;

namespace {

// Runs a modal dialog from start to finish: it enters the frame and controls of a template as
// windows in the shared state, lets the dialog procedure initialise, has the backend show the
// dialog and loops until it is dismissed. Dismissing only marks the dialog's window and stores the
// result there; WinDlgBox picks it up once its loop ends. The window table is touched only under
// the state's lock, which is released around the dialog procedure and the driver calls.
void destroy_dialog(State& s, HWND dlg)
{
    std::lock_guard lock(s.mu);
    std::erase_if(s.windows, [dlg](const auto& entry) { return entry.second.parent == dlg; });
    s.windows.erase(dlg);
}

} // namespace

// Blocks the caller until the dialog ends. DID_ERROR means it was not shown, unless a procedure
// dismisses with that same value.
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP dlg_proc, HMODULE, ULONG id, PVOID create_params)
{
    const RESOURCE* res = PmFindResource(RT_DIALOG, id);
    if (res == nullptr || res->data == nullptr || dlg_proc == nullptr) {
        set_error(PMERR_RESOURCE_NOT_FOUND, "The dialog template was not found.");
        return DID_ERROR;
    }
    const auto& tmpl = *static_cast<const DLGTEMPLATE*>(res->data);
    if (tmpl.count == 0) {
        set_error(PMERR_RESOURCE_NOT_FOUND, "The dialog template is empty.");
        return DID_ERROR;
    }

    State& s = state();
    const auto me = std::this_thread::get_id();
    DialogView view;
    HWND dlg = 0;
    {
        std::lock_guard lock(s.mu);
        dlg = s.next_handle++;
        const DLGITEM& f = tmpl.items[0];
        Window w;
        w.kind = Window::Kind::Dialog;
        w.handle = dlg;
        w.parent = parent;
        w.owner = owner;
        w.thread = me;
        w.proc = dlg_proc;
        w.window_class = f.window_class != nullptr ? f.window_class : WC_FRAME;
        w.id = f.id;
        w.style = f.style;
        w.text = f.text != nullptr ? f.text : "";
        s.windows[dlg] = w;
        // The view is a copy of the template's values, so the backend can be given it without the
        // lock being held.
        view = DialogView{dlg, owner, w.text, f.style, f.frame_flags, f.x, f.y, f.cx, f.cy, {}};
        // Item 0 is the frame, so a template with one item gives a dialog without controls.
        for (std::size_t i = 1; i < tmpl.count; ++i) {
            const DLGITEM& item = tmpl.items[i];
            Window c;
            c.kind = Window::Kind::Control;
            c.handle = s.next_handle++;
            c.parent = dlg;
            c.thread = me;
            c.window_class = item.window_class != nullptr ? item.window_class : "";
            c.id = item.id;
            c.style = item.style;
            c.text = item.text != nullptr ? item.text : "";
            c.text_limit =
                std::strcmp(c.window_class.c_str(), WC_ENTRYFIELD) == 0 ? ENTRYFIELD_DEFAULT_LIMIT : 0;
            s.windows[c.handle] = c;
            view.controls.push_back(ControlView{c.window_class, c.id, c.text, c.style, item.x, item.y,
                                                item.cx, item.cy, c.text_limit});
        }
    }

    // Called with the lock released, because the procedure may call WinDismissDlg, which takes it.
    // At this point the dialog is in the window table but not yet on the screen.
    dlg_proc(dlg, WM_INITDLG, nullptr, create_params);
    {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, dlg);
        if (w != nullptr && w->dismissed) {
            const ULONG result = w->result;
            s.windows.erase(dlg);
            return result;
        }
    }
    // The owner has not been counted as modal yet, so only the windows need removing here.
    if (!driver().show_dialog(view)) {
        destroy_dialog(s, dlg);
        set_error(PMERR_CALL_FAILED, "The desktop could not show the dialog.");
        return DID_ERROR;
    }
    {
        std::lock_guard lock(s.mu);
        // Raised only once the dialog is showing, and lowered once after the loop. It is a count,
        // so an owner with several dialogs stays marked until the last one ends. An owner that is
        // not found is skipped.
        if (Window* o = find_window(s, owner)) {
            ++o->modal_owners;
        }
    }
    // A vanished dialog window ends the loop as well, as nothing could mark it dismissed any more;
    // the result then stays 0.
    modal_loop([&] {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, dlg);
        return w == nullptr || w->dismissed;
    });
    driver().close_dialog(dlg);
    ULONG result = 0;
    {
        std::lock_guard lock(s.mu);
        // Must be read before destroy_dialog erases the window that holds it.
        if (Window* w = find_window(s, dlg)) {
            result = w->result;
        }
        if (Window* o = find_window(s, owner)) {
            --o->modal_owners;
        }
    }
    destroy_dialog(s, dlg);
    return result;
}

// Leaves the windows in place, so the procedure can go on using the handle until it returns to the
// loop. Handles of controls and frames are refused. A second call before the loop ends replaces
// the result.
BOOL WinDismissDlg(HWND dlg, ULONG result)
{
    State& s = state();
    {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, dlg);
        if (w == nullptr || w->kind != Window::Kind::Dialog) {
            set_error(PMERR_INVALID_HWND, "Invalid window handle.");
            return FALSE;
        }
        w->dismissed = true;
        w->result = result;
    }
    // Ends the backend's wait so that the loop tests its condition again.
    wake_driver();
    return TRUE;
}

// An unhandled WM_COMMAND closes the dialog with the control's id as its result: a button with id
// 2 makes WinDlgBox return 2. A procedure that wants to stay open must not pass that message on.
MRESULT WinDefDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM)
{
    switch (msg) {
    case WM_COMMAND:
        WinDismissDlg(dlg, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_INITDLG:
        return MRFROMLONG(FALSE);
    default:
        return nullptr;
    }
}
