#include "pmcore/driver.h"

#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "pm/dos.h"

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

std::uint64_t Driver::slept_ms()
{
    // The boot clock goes on while the machine is suspended, the monotonic one does not.
    timespec boot{};
    timespec mono{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &mono) != 0) {
        return 0;
    }
    const auto ms = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const std::int64_t lead = ms(boot) - ms(mono);
    return lead > 0 ? static_cast<std::uint64_t>(lead) : 0;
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

ULONG DosQuerySleptMs(void)
{
    // Wraps after 49 days of suspension; readers compare differences, which survive that.
    return static_cast<ULONG>(pmcore::driver().slept_ms());
}
