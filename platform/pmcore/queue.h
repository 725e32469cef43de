// The calling thread's messages run by a modal loop: message boxes and dialogs.
#pragma once

#include <functional>

namespace pmcore {

// One message handled, or, when none is there and done() does not hold yet, one wait.
// False when the thread has no queue.
bool modal_step(const std::function<bool()>& done);

// Runs the calling thread's messages until done() holds. WM_QUIT stays queued for the main
// loop.
inline void modal_loop(const std::function<bool()>& done)
{
    while (!done()) {
        if (!modal_step(done)) {
            return;
        }
    }
}

} // namespace pmcore
