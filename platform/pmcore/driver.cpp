#include "pmcore/driver.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace pmcore {
namespace {

// Stands in until a backend is installed, so that a call before that fails cleanly.
class NoDesktop final : public Driver {
  public:
    bool open() override { return false; }
    void wait(std::uint64_t) override {}
    void wake() override {}
};

NoDesktop no_desktop;
Driver* installed = &no_desktop;
// Other threads reach the backend only through wake_driver; this lock lets install_driver
// know that none of them is still inside the backend it replaces.
std::mutex wake_lock;

} // namespace

std::uint64_t Driver::now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Driver::sleep(ULONG ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void install_driver(Driver* d)
{
    std::lock_guard lock(wake_lock);
    installed = d != nullptr ? d : &no_desktop;
}

void wake_driver()
{
    std::lock_guard lock(wake_lock);
    installed->wake();
}

Driver& driver()
{
    return *installed;
}

} // namespace pmcore
