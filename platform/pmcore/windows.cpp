// Anchor blocks, queues, classes and windows.
#include <string>

#include "pm/gpi.h"
#include "pm/win.h"
#include "pmcore/constants.h"
#include "pmcore/driver.h"
#include "pmcore/errors.h"
#include "pmcore/field_text.h"
#include "pmcore/paint.h"
#include "pmcore/state.h"

using namespace pmcore;

HAB WinInitialize(ULONG)
{
    if (injected_failure(Call::WinInitialize)) {
        return NULLHANDLE;
    }
    if (!driver().open()) {
        set_error(PMERR_NO_DESKTOP, "No desktop to open windows on.");
        return NULLHANDLE;
    }
    State& s = state();
    std::lock_guard lock(s.mu);
    // Counting starts at 1, so a good anchor handle differs from NULLHANDLE.
    return s.next_hab++;
}

BOOL WinTerminate(HAB)
{
    driver().close();
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB, LONG)
{
    if (injected_failure(Call::WinCreateMsgQueue)) {
        return NULLHANDLE;
    }
    State& s = state();
    std::lock_guard lock(s.mu);
    const auto me = std::this_thread::get_id();
    // Queues are keyed by thread. Without this test the line that stores the handle would
    // overwrite that of the existing queue, and its holder could no longer destroy it.
    if (queue_of_thread(s, me) != nullptr) {
        set_error(PMERR_CALL_FAILED, "This thread already has a message queue.");
        return NULLHANDLE;
    }
    Queue& q = s.queues[me];
    q.handle = s.next_handle++;
    return q.handle;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    State& s = state();
    std::lock_guard lock(s.mu);
    // The map is keyed by thread, not by handle, hence the scan; any thread may destroy any queue.
    for (auto it = s.queues.begin(); it != s.queues.end(); ++it) {
        if (it->second.handle == hmq) {
            s.queues.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL WinRegisterClass(HAB, PCSZ class_name, PFNWP proc, ULONG style, ULONG)
{
    if (injected_failure(Call::WinRegisterClass)) {
        return FALSE;
    }
    if (class_name == nullptr || proc == nullptr) {
        set_error(PMERR_INVALID_PARAMETER, "Invalid parameter.");
        return FALSE;
    }
    State& s = state();
    std::lock_guard lock(s.mu);
    // Registering a name again replaces the entry. Windows made earlier keep the procedure they
    // copied from it at creation.
    s.classes[class_name] = Class{proc, style};
    return TRUE;
}

// Works in three steps: both records are entered under the lock, then the driver makes the frame,
// then the client gets WM_CREATE. The last two run without the lock, and a failure in either takes
// both records out again.
HWND WinCreateStdWindow(HWND parent, ULONG frame_style, ULONG* create_flags, PCSZ class_name, PCSZ title,
                        ULONG client_style, HMODULE, ULONG id, HWND* client)
{
    if (injected_failure(Call::WinCreateStdWindow)) {
        return NULLHANDLE;
    }
    State& s = state();
    const ULONG flags = create_flags != nullptr ? *create_flags : 0;
    HWND frame_handle = 0;
    HWND client_handle = 0;
    {
        std::lock_guard lock(s.mu);
        const auto me = std::this_thread::get_id();
        auto cls = class_name != nullptr ? s.classes.find(class_name) : s.classes.end();
        // The window is tied to the calling thread, so that thread needs its queue first;
        // otherwise there would be nowhere to post the window's messages.
        if (queue_of_thread(s, me) == nullptr || cls == s.classes.end()) {
            set_error(PMERR_INVALID_PARAMETER, "No message queue, or the window class is not registered.");
            return NULLHANDLE;
        }
        // Both handles are drawn before either record is filled, because frame and client name
        // each other. In a fresh process the queue takes 0x100, the frame 0x101 and the client
        // 0x102.
        frame_handle = s.next_handle++;
        client_handle = s.next_handle++;
        Window f;
        f.kind = Window::Kind::Frame;
        f.handle = frame_handle;
        f.parent = parent;
        f.client = client_handle;
        f.thread = me;
        f.window_class = WC_FRAME;
        f.id = id;
        f.style = frame_style;
        f.text = title != nullptr ? title : "";
        // The frame's proc stays null, so a message sent to the frame handle itself reaches no
        // procedure and answers null.
        s.windows[frame_handle] = f;
        Window c;
        c.kind = Window::Kind::Client;
        c.handle = client_handle;
        c.parent = frame_handle;
        c.frame = frame_handle;
        c.thread = me;
        c.proc = cls->second.proc;
        c.window_class = class_name;
        c.style = client_style;
        s.windows[client_handle] = c;
    }
    if (!driver().create_frame(frame_handle, title != nullptr ? title : "", (flags & FCF_TASKLIST) != 0)) {
        // The client has not seen WM_CREATE yet, so the records are simply erased and no
        // WM_DESTROY is sent.
        std::lock_guard lock(s.mu);
        s.windows.erase(frame_handle);
        s.windows.erase(client_handle);
        set_error(PMERR_CALL_FAILED, "The desktop could not make the window.");
        return NULLHANDLE;
    }
    // Stored before WM_CREATE is sent, so that a window procedure which reads the caller's
    // variable already finds the client's handle there.
    if (client != nullptr) {
        *client = client_handle;
    }
    // The whole creation of the client runs here, before the caller learns the frame's handle.
    if (LONGFROMMR(send(client_handle, WM_CREATE, nullptr, nullptr)) != 0) {
        // A non-zero answer to WM_CREATE is a refusal. The client still gets WM_DESTROY from this
        // call, so its procedure must cope with that after a creation it broke off.
        WinDestroyWindow(frame_handle);
        set_error(PMERR_CALL_FAILED, "The window refused to be created.");
        return NULLHANDLE;
    }
    return frame_handle;
}

// The client hears WM_DESTROY while both records still exist, so its procedure can still look up
// its windows. The driver's frame goes next, and the timers, controls and records last.
BOOL WinDestroyWindow(HWND hwnd)
{
    State& s = state();
    bool is_frame = false;
    HWND client = 0;
    {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, hwnd);
        if (w == nullptr) {
            set_error(PMERR_INVALID_HWND, "Invalid window handle.");
            return FALSE;
        }
        // Copied out because the pointer must not be used once the lock is released: the procedure
        // called below may itself change the window table.
        is_frame = w->kind == Window::Kind::Frame;
        client = w->client;
    }
    if (client != 0) {
        send(client, WM_DESTROY, nullptr, nullptr);
    }
    if (is_frame) {
        driver().destroy_frame(hwnd);
    }
    std::lock_guard lock(s.mu);
    // The client goes before its frame. A window without a client has 0 here, which is skipped.
    for (HWND h : {client, hwnd}) {
        if (h == 0) {
            continue;
        }
        // Every queue is searched, as the caller may run on another thread than the window. A
        // timer left behind would go on naming a handle that no longer exists.
        for (auto& [thread, q] : s.queues) {
            std::erase_if(q.timers, [h](const Timer& t) { return t.hwnd == h; });
        }
        // Takes only controls directly under h. The client is also a child of its frame, but of
        // another kind, and goes by its own pass of the loop.
        std::erase_if(s.windows, [h](const auto& entry) {
            return entry.second.parent == h && entry.second.kind == Window::Kind::Control;
        });
        s.windows.erase(h);
    }
    return TRUE;
}

LONG WinQuerySysValue(HWND, LONG index)
{
    switch (index) {
    case SV_CXSCREEN:
        return driver().screen_width();
    case SV_CYSCREEN:
        return driver().screen_height();
    default:
        return 0;
    }
}

// Merges the request into the stored place, hands the result to the driver without the lock, then
// adjusts the client's pixels. With SWP_MOVE alone, a frame stored as 300 by 200 goes to the
// driver at its new position, still 300 by 200.
BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG flags)
{
    if (injected_failure(Call::WinSetWindowPos)) {
        return FALSE;
    }
    State& s = state();
    int px = 0, py = 0, pcx = 0, pcy = 0;
    bool show = false;
    {
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, hwnd);
        if (w == nullptr || w->kind != Window::Kind::Frame) {
            set_error(PMERR_INVALID_HWND, "Invalid window handle.");
            return FALSE;
        }
        if (flags & SWP_MOVE) {
            w->x = x;
            w->y = y;
        }
        if (flags & SWP_SIZE) {
            w->cx = cx;
            w->cy = cy;
        }
        // A frame already visible stays so without SWP_SHOW; this call has no way to hide one.
        show = (flags & SWP_SHOW) != 0 || w->visible;
        px = w->x;
        py = w->y;
        pcx = w->cx;
        pcy = w->cy;
    }
    if (!driver().place_frame(hwnd, px, py, pcx, pcy, show)) {
        set_error(PMERR_CALL_FAILED, "The desktop could not place the window.");
        return FALSE;
    }
    const std::uint32_t colour = rgb_of_colour(SYSCLR_WINDOW);
    bool woke = false;
    {
        std::lock_guard lock(s.mu);
        // Looked up again, since the lock was open during the driver call and another thread may
        // have destroyed the window meanwhile.
        Window* w = find_window(s, hwnd);
        Window* c = w != nullptr ? find_window(s, w->client) : nullptr;
        // A plain move keeps the drawn pixels. A new size starts a blank raster, so the client is
        // marked to paint it afresh.
        if (c != nullptr && (c->raster.width != pcx || c->raster.height != pcy)) {
            c->raster = Raster(pcx, pcy, colour);
            c->invalid = true;
        }
        if (w != nullptr && show && !w->visible) {
            // First show: the frame paints itself, then the client.
            w->visible = true;
            if (c != nullptr) {
                c->invalid = true;
                c->erase = true;
            }
            woke = true;
        }
    }
    if (woke) {
        wake_driver();
    }
    return TRUE;
}

// Nothing is queued: the procedure has run when this returns, on the caller's thread even if the
// window belongs to another.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return send(hwnd, msg, mp1, mp2);
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM)
{
    switch (msg) {
    case WM_CLOSE:
        // Closing by default only posts WM_QUIT; the window itself is not destroyed here.
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMLONG(FALSE);
    default:
        return nullptr;
    }
}

HWND WinWindowFromID(HWND parent, ULONG id)
{
    State& s = state();
    std::lock_guard lock(s.mu);
    // Looks at direct children only. The map is ordered by handle, so of two children with the
    // same id the lower handle, the one made earlier, is found.
    for (const auto& [h, w] : s.windows) {
        if (w.parent == parent && w.id == id) {
            return h;
        }
    }
    set_error(PMERR_INVALID_PARAMETER, "No window with that id.");
    return NULLHANDLE;
}

LONG WinQueryWindowText(HWND hwnd, LONG buffer_size, PSZ buffer)
{
    // With no room even for the ending zero, nothing is written and no error is set.
    if (buffer == nullptr || buffer_size <= 0) {
        return 0;
    }
    std::string text;
    {
        State& s = state();
        std::lock_guard lock(s.mu);
        Window* w = find_window(s, hwnd);
        if (w == nullptr) {
            buffer[0] = '\0';
            set_error(PMERR_INVALID_HWND, "Invalid window handle.");
            return 0;
        }
        // Copied so that the cutting below needs no lock.
        text = w->text;
    }
    // One byte is kept for the ending zero: a buffer of 10 takes at most 9 bytes of text. The
    // count returned leaves the zero out, so 0 can mean an empty text as well as an unknown
    // window; only the latter sets an error.
    const std::size_t n = whole_characters_within(text, static_cast<std::size_t>(buffer_size - 1));
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<LONG>(n);
}
