// The core's tables and the lookups and sends every call goes through.
#include "pmcore/state.h"

namespace pmcore {

State& state()
{
    static State s;
    return s;
}

void reset_state()
{
    State& s = state();
    std::lock_guard lock(s.mu);
    s.windows.clear();
    s.classes.clear();
    s.queues.clear();
    s.boxes.clear();
}

Window* find_window(State& s, HWND hwnd)
{
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : &it->second;
}

Queue* queue_of_thread(State& s, std::thread::id thread)
{
    auto it = s.queues.find(thread);
    return it == s.queues.end() ? nullptr : &it->second;
}

// Two lookups under the caller's lock, window to thread and thread to queue; null when either is
// missing.
Queue* queue_of_window(State& s, HWND hwnd)
{
    Window* w = find_window(s, hwnd);
    return w == nullptr ? nullptr : queue_of_thread(s, w->thread);
}

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PFNWP proc = nullptr;
    {
        // Only the procedure's address is fetched under the lock. The call comes after this scope,
        // since a procedure that calls back into the Win functions would lock the same
        // non-recursive mutex again and hang.
        State& s = state();
        std::lock_guard lock(s.mu);
        if (Window* w = find_window(s, hwnd)) {
            proc = w->proc;
        }
    }
    return proc != nullptr ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

} // namespace pmcore
