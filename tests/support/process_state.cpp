#include "process_state.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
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
    return n;
}

// The fields of the first line of /proc/net/tcp whose address (local or remote, by `local`)
// has this port and whose state is `state`; false when there is none.
bool tcp_socket(std::uint16_t port, bool local, const char* state, std::string* queues)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, st, q;
        fields >> slot >> local_address >> remote_address >> st >> q;
        const std::string& address = local ? local_address : remote_address;
        const auto colon = address.find(':');
        if (colon != std::string::npos && address.substr(colon + 1) == wanted && st == state) {
            if (queues != nullptr) {
                *queues = q;
            }
            return true;
        }
    }
    return false;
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
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') {
        return false;
    }
    std::ifstream syscall(task + "/syscall");
    std::string number;
    return static_cast<bool>(syscall >> number) && number != "running" && number != "-1";
}

bool connecting_to(std::uint16_t port)
{
    return tcp_socket(port, false, "02", nullptr); // SYN_SENT
}

bool accept_queue_empty(std::uint16_t port)
{
    std::string queues;
    if (!tcp_socket(port, true, "0A", &queues)) { // LISTEN
        return false;
    }
    // For a listening socket the receive queue counts the connections not yet accepted.
    const auto split = queues.find(':');
    return split != std::string::npos && std::stoul(queues.substr(split + 1), nullptr, 16) == 0;
}

int process_threads()
{
    return entries_of("/proc/self/task");
}
