// The core's tables: windows, classes, queues and timers, behind one lock.
//
// Start reading at queue.cpp (WinGetMsg): it shows how posted messages, backend input,
// repaints and timer ticks are merged. Window procedures are never called with the lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pm/types.h"
#include "pmcore/raster.h"

namespace pmcore {

struct Window {
    enum class Kind { Frame, Client, Dialog, Control };
    Kind kind = Kind::Frame;
    HWND handle = 0;
    HWND parent = 0;
    HWND owner = 0;
    HWND frame = 0;         // a client's frame
    HWND client = 0;        // a frame's client
    std::thread::id thread; // the thread whose queue gets its messages
    PFNWP proc = nullptr;
    std::string window_class;
    ULONG id = 0;
    ULONG style = 0;
    std::string text;
    ULONG text_limit = 0; // entry fields
    // Frames: place on the desktop. Clients: the pixels.
    int x = 0, y = 0, cx = 0, cy = 0;
    bool visible = false;
    Raster raster;
    bool invalid = false;
    bool erase = false;   // the frame paints itself first: WM_ERASEBACKGROUND
    int modal_owners = 0; // open boxes and dialogs owned by it: no user input meanwhile
    // Dialogs.
    bool dismissed = false;
    ULONG result = 0;
};

struct Timer {
    HWND hwnd;
    ULONG id;
    ULONG period;
    std::uint64_t due;
};

// Input already turned into a message. A change of a control's text takes effect when its
// message is handed out, so that each WM_CONTROL sees the text of its own keystroke.
struct InputMessage {
    QMSG msg;
    HWND control = 0;
    std::optional<std::string> text{};
};

struct Queue {
    HMQ handle = 0;
    std::deque<QMSG> posted;
    std::deque<InputMessage> input;
    std::vector<Timer> timers;
};

struct Class {
    PFNWP proc;
    ULONG style;
};

struct State {
    std::mutex mu;
    std::map<HWND, Window> windows;
    std::map<std::string, Class> classes;
    std::map<std::thread::id, Queue> queues;
    std::map<ULONG, bool> boxes; // box id -> still open
    LHANDLE next_handle = 0x100;
    ULONG next_box = 1;
    HAB next_hab = 1;
};

State& state();

// Forgets every window, class, queue and box, as at process start (handles keep counting up).
// For running programs one after another in one process, as the tests do.
void reset_state();

// Under state().mu.
Window* find_window(State& s, HWND hwnd);
Queue* queue_of_thread(State& s, std::thread::id thread);
Queue* queue_of_window(State& s, HWND hwnd);

// Calls a window's procedure on the current thread; 0 for an unknown window.
MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

} // namespace pmcore
