// Control program calls: waits, tones, and threads that can be told to end.
//
// Linux cannot end one thread of a process from outside without leaving its locks, sockets
// and memory behind, so DosKillThread tells the thread instead: it marks it killed and makes
// its kill descriptor readable. A thread that waits in poll() on that descriptor next to its
// socket returns at once and cleans up after itself.
#include "pmcore/threads.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "pm/dos.h"
#include "pmcore/constants.h"
#include "pmcore/driver.h"
#include "pmcore/errors.h"

namespace pmcore {
namespace {

struct ThreadEntry {
    TID tid = 0;
    int kill_fd = -1;
    std::atomic<bool> killed{false};
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
};

// Never destroyed: a detached thread may still be tidying up while the process exits.
std::mutex& threads_mu = *new std::mutex;
std::map<TID, std::shared_ptr<ThreadEntry>>& threads = *new std::map<TID, std::shared_ptr<ThreadEntry>>;
TID next_tid = 2; // 1 is the first thread of the process
thread_local std::shared_ptr<ThreadEntry> current;

void* run_thread(void* p)
{
    std::shared_ptr<ThreadEntry> self(*static_cast<std::shared_ptr<ThreadEntry>*>(p));
    delete static_cast<std::shared_ptr<ThreadEntry>*>(p);
    current = self;
    self->fn(self->arg);
    {
        // Under the lock, so that DosKillThread never signals a closed descriptor.
        std::lock_guard lock(threads_mu);
        threads.erase(self->tid);
        close(self->kill_fd);
        self->kill_fd = -1;
    }
    current.reset();
    return nullptr;
}

} // namespace

std::size_t live_threads()
{
    std::lock_guard lock(threads_mu);
    return threads.size();
}

std::size_t started_threads()
{
    std::lock_guard lock(threads_mu);
    return next_tid - 2;
}

} // namespace pmcore

using namespace pmcore;

APIRET DosSleep(ULONG ms)
{
    APIRET rc = 0;
    if (injected_failure(Call::DosSleep, 0, &rc)) {
        return rc != 0 ? rc : ERROR_INTERRUPT;
    }
    driver().sleep(ms);
    return NO_ERROR;
}

APIRET DosBeep(ULONG frequency, ULONG duration_ms)
{
    driver().beep(frequency, duration_ms);
    return NO_ERROR;
}

TID _beginthread(void (*fn)(void*), void* stack, unsigned stack_size, void* arg)
{
    constexpr TID failed = static_cast<TID>(-1);
    if (injected_failure(Call::BeginThread) || fn == nullptr || stack != nullptr) {
        return failed;
    }
    auto entry = std::make_shared<ThreadEntry>();
    entry->fn = fn;
    entry->arg = arg;
    entry->kill_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (entry->kill_fd < 0) {
        return failed;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    std::size_t size = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
#ifdef YOTRA_SANITIZED
    // The sanitizers' bookkeeping lives on the thread's stack too.
    size *= 8;
#endif
    pthread_attr_setstacksize(&attr, size);

    std::lock_guard lock(threads_mu);
    entry->tid = next_tid++;
    threads[entry->tid] = entry;
    pthread_t handle;
    auto* start = new std::shared_ptr<ThreadEntry>(entry);
    const int err = pthread_create(&handle, &attr, run_thread, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        threads.erase(entry->tid);
        close(entry->kill_fd);
        return failed;
    }
    return entry->tid;
}

APIRET DosKillThread(TID tid)
{
    APIRET rc = 0;
    if (injected_failure(Call::DosKillThread, 0, &rc)) {
        return rc != 0 ? rc : ERROR_INVALID_THREADID;
    }
    std::lock_guard lock(threads_mu);
    auto it = threads.find(tid);
    // A thread already told to end counts as ended: it only tidies up now.
    if (it == threads.end() || it->second->killed.exchange(true)) {
        return ERROR_INVALID_THREADID;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(it->second->kill_fd, &one, sizeof one);
    return NO_ERROR;
}

int DosQueryKillFd(void)
{
    return pmcore::current ? pmcore::current->kill_fd : -1;
}

BOOL DosQueryKilled(void)
{
    return pmcore::current && pmcore::current->killed.load() ? TRUE : FALSE;
}
