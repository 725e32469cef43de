#include "eventually.h"

#include <thread>

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Fine at first, for the quick hand-overs most waits are; coarser later, so that a long
    // wait does not spin on a loaded machine.
    auto pause = 100us;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, 5ms);
    }
    return true;
}
