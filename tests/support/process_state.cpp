#include "process_state.h"

#include <dirent.h>

#include "eventually.h"
#include "pmcore/threads.h"

int open_descriptors()
{
    // The folder's own descriptor while it is read is among them; it is there every time.
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                ++n;
            }
        }
        closedir(dir);
    }
    return n;
}

std::size_t thread_starts()
{
    return pmcore::started_threads();
}

std::size_t running_probes()
{
    return pmcore::live_threads();
}

::testing::AssertionResult probes_ended(std::chrono::milliseconds within)
{
    if (!eventually([] { return running_probes() == 0; }, within)) {
        return ::testing::AssertionFailure() << running_probes() << " probe threads still run";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult descriptors_back_to(int limit, std::chrono::milliseconds within)
{
    if (!eventually([&] { return open_descriptors() <= limit; }, within)) {
        return ::testing::AssertionFailure()
               << open_descriptors() << " descriptors open, " << limit << " expected";
    }
    return ::testing::AssertionSuccess();
}
