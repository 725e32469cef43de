// When checks run. Every probe start goes through start_probe; the watchdog in tick ends a
// probe that is still running on the 15th tick after its start.
#include "scheduling.h"

#include <cstdlib>

#include "account/connection_step.h"
#include "core/account_record.h"
#include "core/globals.h"
#include "core/limits.h"
#include "core/messages.h"
#include "core/status.h"
#include "core/status_words.h"
#include "nolp.h"
#include "pm/pm.h"
#include "probe/desktop_notice.h"
#include "probe/local_watch.h"
#include "probe/probe_run.h"
#include "probe/push_watcher.h"
#include "probe/tls_session.h"

namespace {

constexpr TID kNoThread = static_cast<TID>(-1);

// A machine whose boot clock ran this much further than the monotonic one between two ticks
// was suspended: its connections and its count are not to be trusted.
constexpr ULONG kSuspendedMs = 5000;

// A check the push watcher asked for while another ran: started once that one has ended.
bool check_pending = false;
// DosQuerySleptMs at the last tick.
ULONG slept_at_tick = 0;

// Steps 2 and 3 of a start. The probe is marked as under way before its thread exists, so
// that a double click in the gap before the thread's own first acts cannot start a second
// one beside it.
void begin_probe(HWND hwnd)
{
    if (hwnd_tmp == nullptr) {
        return; // no hand-off cell: reported at creation, and the program is ending
    }
    nolp_on = 1;
    t_id = _beginthread(nolp, nullptr, kThreadStack, hwnd_tmp);
    if (t_id == kNoThread) {
        nolp_on = 0;
        error_msg("_beginthread()", 0);
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    }
}

void start_probe(HWND hwnd)
{
    if (hwnd_tmp != nullptr) {
        *hwnd_tmp = hwnd;
    }
    begin_probe(hwnd);
}

void wait_at_creation(HWND hwnd)
{
    rc = DosSleep(2000);
    if (rc != 0) {
        error_msg("DosSleep()", rc);
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    }
}

} // namespace

void creation_step(HWND hwnd)
{
    WinStartTimer(hab, hwnd, 1, 1000);
    count = 0;
    set_status(kTesting.line1, kTesting.line2, kTesting.picture);
    // One cell for the life of the process; a program started again in the same process (the
    // tests do) keeps using it.
    if (hwnd_tmp == nullptr) {
        hwnd_tmp = static_cast<HWND*>(std::malloc(sizeof(HWND)));
        if (hwnd_tmp == nullptr) {
            // Without the cell no probe can start: report it like a failed start.
            error_msg("malloc()", 0);
            WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        }
    }
    wait_at_creation(hwnd);
    // The connection file's IMAP accounts have a push watcher (it logs in after this check), its
    // Maildir and mbox accounts a watcher of the files.
    check_pending = false;
    slept_at_tick = account_record.present ? DosQuerySleptMs() : 0;
    // Each check reads the connection file again, so that an edit counts at the next one.
    set_account_reread(reread_connection_file);
    start_push_watcher(hwnd);
    start_local_watch(hwnd);
    start_desktop_notice();
    start_probe(hwnd);
    wait_at_creation(hwnd);
    WinInvalidateRegion(hwnd, NULLHANDLE, FALSE);
}

MRESULT tick(HWND hwnd)
{
    count = count + 1;
    // Watchdog: the test of nolp_on, the kill and "time" / "out" happen in one step, so that a
    // run that ends by itself at this very moment is neither killed after its end nor able to
    // write after "time" / "out". The check is granted its whole kCheckSeconds: ended on the tick
    // after.
    if (count > kCheckSeconds - 1 && kill_run(t_id, &rc)) {
        count = 0;
        WinInvalidateRegion(hwnd, NULLHANDLE, FALSE);
        // Reported after the probe counts as gone: the report's box keeps ticks coming, and a
        // tick inside it must not try to end the same probe again.
        if (rc != 0) {
            error_msg("DosKillThread()", rc);
            WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        }
    }
    if (account_record.present) {
        const ULONG slept = DosQuerySleptMs();
        if (slept - slept_at_tick > kSuspendedMs) {
            // Back from a suspend: count again now, and let the watcher connect anew.
            check_pending = true;
            push_reconnect();
        }
        slept_at_tick = slept;
    }
    if (static_cast<ULONG>(count) >= intervall) {
        count = 0;
        check_pending = false;
        start_probe(hwnd);
    } else if (account_record.present && nolp_on == 0) {
        if (check_pending) {
            check_pending = false;
            count = 0;
            start_probe(hwnd);
        } else {
            // Between checks of an account that may speak TLS: the ended check's memory goes back.
            release_tls_memory();
        }
    }
    return MRFROMLONG(0);
}

MRESULT check_on_request(HWND hwnd)
{
    push_request_taken();
    local_request_taken();
    if (nolp_on != 0) {
        // The running check may have counted before the change: one more after it.
        check_pending = true;
        return MRFROMLONG(0);
    }
    // As the interval's check: the shown status stays until the new count replaces it, so the
    // window does not blink at every change made elsewhere.
    count = 0;
    check_pending = false;
    start_probe(hwnd);
    return MRFROMLONG(0);
}

MRESULT check_at_once(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (nolp_on != 0) {
        DosSleep(2000);
        if (nolp_on != 0) {
            if (verbose != 0) {
                info_msg("nolp() noch unterwegs");
            }
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        }
        // The probe ended during the wait: its result stays on display until the new one writes.
        count = 0;
        if (hwnd_tmp != nullptr) {
            *hwnd_tmp = hwnd;
        }
        clear_msg();
        begin_probe(hwnd);
        return MRFROMLONG(0);
    }
    count = 0;
    set_status(kTesting.line1, kTesting.line2, kTesting.picture);
    if (hwnd_tmp != nullptr) {
        *hwnd_tmp = hwnd;
    }
    clear_msg();
    begin_probe(hwnd);
    WinInvalidateRegion(hwnd, NULLHANDLE, FALSE);
    return MRFROMLONG(0);
}
