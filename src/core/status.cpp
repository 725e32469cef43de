// The one place where a probe run's results become visible. Each publish takes the status
// lock and first asks whether the calling thread has been killed; the watchdog kills before
// it writes "time" / "out" under the same lock, so nothing of a killed run can follow it.
#include "status.h"

#include <cstdio>
#include <cstring>

#include "core/status_words.h"
#include "globals.h"

namespace {

// Copies text into a field of `size` bytes, cut to size - 1 characters.
void put(char* field, std::size_t size, const char* text)
{
    std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

bool killed()
{
    return DosQueryKilled() != FALSE;
}

} // namespace

void set_status(const char* line1, const char* line2, int picture)
{
    std::lock_guard lock(status_lock);
    put(string1, sizeof string1, line1);
    put(string2, sizeof string2, line2);
    bit = picture;
}

StatusCopy status_copy()
{
    std::lock_guard lock(status_lock);
    StatusCopy c{};
    std::memcpy(c.string1, string1, sizeof c.string1);
    std::memcpy(c.string2, string2, sizeof c.string2);
    c.bit = bit;
    return c;
}

bool kill_run(TID tid, APIRET* kill_rc)
{
    std::lock_guard lock(status_lock);
    if (nolp_on == 0) {
        return false;
    }
    *kill_rc = DosKillThread(tid);
    nolp_on = 0;
    put(string1, sizeof string1, kTimeOut.line1);
    put(string2, sizeof string2, kTimeOut.line2);
    bit = kTimeOut.picture;
    return true;
}

void clear_msg()
{
    std::lock_guard lock(status_lock);
    msg_str[0] = '\0';
}

void set_msg(const char* text)
{
    std::lock_guard lock(status_lock);
    put(msg_str, sizeof msg_str, text);
}

std::string msg_copy()
{
    std::lock_guard lock(status_lock);
    return msg_str;
}

bool publish_running()
{
    std::lock_guard lock(status_lock);
    if (killed()) {
        return false;
    }
    msg_str[0] = '\0';
    nolp_on = 1;
    return true;
}

bool publish_status(const char* line1, const char* line2, int picture, const char* message)
{
    std::lock_guard lock(status_lock);
    if (killed()) {
        return false;
    }
    put(string1, sizeof string1, line1);
    put(string2, sizeof string2, line2);
    bit = picture;
    if (message != nullptr) {
        put(msg_str, sizeof msg_str, message);
    }
    return true;
}

bool publish_message_and_close(HWND hwnd, const char* message)
{
    std::lock_guard lock(status_lock);
    if (killed()) {
        return false;
    }
    put(msg_str, sizeof msg_str, message);
    WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
    return true;
}

bool publish_end(HWND hwnd)
{
    std::lock_guard lock(status_lock);
    if (killed()) {
        return false;
    }
    nolp_on = 0;
    WinInvalidateRegion(hwnd, NULLHANDLE, FALSE);
    return true;
}
