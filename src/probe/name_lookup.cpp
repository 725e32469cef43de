#include "probe/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "pm/dos.h"
#include "probe/endable_wait.h"

namespace {

int system_lookup(const char* name, in_addr* address, std::string* reason)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int e = getaddrinfo(name, nullptr, &hints, &found);
    if (e != 0 || found == nullptr) {
        *reason = e == EAI_SYSTEM ? std::string("lookup failed") : gai_strerror(e);
        return 0;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 1;
}

std::atomic<NameLookup> lookup_fn{system_lookup};

// Shared by the waiting run and the helper thread; whichever lets go last frees it, so a run
// that was killed meanwhile leaves the helper nothing dangling.
struct Pending {
    std::string name;
    NameLookup lookup = nullptr;
    int done_fd = -1;
    std::mutex mu;
    int result = 0;
    in_addr address{};
    std::string reason;
    ~Pending()
    {
        if (done_fd >= 0) {
            ::close(done_fd);
        }
    }
};

void* run_lookup(void* arg)
{
    std::shared_ptr<Pending> pending(*static_cast<std::shared_ptr<Pending>*>(arg));
    delete static_cast<std::shared_ptr<Pending>*>(arg);
    in_addr address{};
    std::string reason;
    const int result = pending->lookup(pending->name.c_str(), &address, &reason);
    {
        std::lock_guard lock(pending->mu);
        pending->result = result;
        pending->address = address;
        pending->reason = reason;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(pending->done_fd, &one, sizeof one);
    return nullptr;
}

// Waits until the helper is done (true) or the run is killed (false).
bool wait_done(int done_fd)
{
    pollfd fd{done_fd, POLLIN, 0};
    return wait_endable(&fd, 1, 0) == Waited::ready;
}

} // namespace

NameLookup set_name_lookup(NameLookup lookup)
{
    return lookup_fn.exchange(lookup != nullptr ? lookup : system_lookup);
}

int look_up_name(const std::string& name, in_addr* address, std::string* reason)
{
    if (::inet_pton(AF_INET, name.c_str(), address) == 1) {
        return 1;
    }
    auto pending = std::make_shared<Pending>();
    pending->name = name;
    pending->lookup = lookup_fn.load();
    pending->done_fd = ::eventfd(0, EFD_CLOEXEC);
    if (pending->done_fd < 0) {
        *reason = "no descriptor for the lookup";
        return 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* handed = new std::shared_ptr<Pending>(pending);
    pthread_t helper;
    const int e = pthread_create(&helper, &attr, run_lookup, handed);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete handed;
        *reason = "no thread for the lookup";
        return 0;
    }
    if (!wait_done(pending->done_fd)) {
        return -1;
    }
    std::lock_guard lock(pending->mu);
    *address = pending->address;
    *reason = pending->reason;
    return pending->result;
}
