/*
 * Takes its readings from two sources: the kernel's /proc/self folders for descriptors and for all
 * threads of the process, and the counters of pmcore for the probe threads. The waiting functions
 * poll these readings through eventually and turn a time-out into an assertion failure that tells
 * the latest number. Nothing is cached, so each call reads afresh.
 */
#include "process_state.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "eventually.h"
#include "pmcore/threads.h"

namespace {

// Entries of a folder of /proc, "." and ".." left out.
int entries_of(const char* folder)
{
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                ++n;
            }
        }
        closedir(dir);
    }
    // A folder that cannot be opened gives 0, just as an empty one does.
    return n;
}

} // namespace

int open_descriptors()
{
    // The folder's own descriptor while it is read is among them; it is there every time.
    return entries_of("/proc/self/fd");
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

pid_t kernel_thread_id()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool blocked_in_system_call(pid_t thread)
{
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state follows the command name, which is in parentheses and may hold blanks.
    const auto close = line.rfind(')');
    // In "7 (a b) S 1" the last ')' is at index 6 and the state at index 8, hence close + 2.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') {
        return false;
    }
    std::ifstream syscall(task + "/syscall");
    std::string number;
    // The kernel writes "running" here for a thread that is not blocked, and -1 for one blocked
    // outside a system call.
    return static_cast<bool>(syscall >> number) && number != "running" && number != "-1";
}

int process_threads()
{
    return entries_of("/proc/self/task");
}
