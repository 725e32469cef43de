#include "probe_fixture.h"

#include <cstring>
#include <future>

#include "core/globals.h"
#include "core/status.h"
#include "probe/probe.h"
#include "probe/tls_session.h"

namespace probe_test {

namespace {

MRESULT test_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void killable_entry(void* arg)
{
    const std::unique_ptr<std::shared_ptr<KillableRun>> holder(
        static_cast<std::shared_ptr<KillableRun>*>(arg));
    KillableRun& run = **holder;
    nolp(run.cell);
    run.returned = true;
}

} // namespace

void ProbeTest::SetUp()
{
    reset_globals();
#ifdef YOTRA_TLS_MODULE
    set_tls_module(YOTRA_TLS_MODULE);
#endif
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    ASSERT_TRUE(WinRegisterClass(hab_, "ProbeTestClass", test_window_proc, 0, 0));
    ULONG flags = FCF_TASKLIST;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "ProbeTestClass", "probe test", 0, NULLHANDLE, 0,
                                &client_);
    ASSERT_NE(frame_, 0u);
    ASSERT_NE(client_, 0u);
    cell_ = client_;
    arrivals(); // start from an empty queue and a valid window
}

void ProbeTest::TearDown()
{
    if (runner_.joinable()) {
        runner_.join();
    }
    if (frame_ != 0) {
        WinDestroyWindow(frame_);
    }
    if (hmq_ != 0) {
        WinDestroyMsgQueue(hmq_);
    }
    if (hab_ != 0) {
        WinTerminate(hab_);
    }
    reset_globals();
}

void ProbeTest::set_account(const sockaddr_in& address, int mail_flag, int verbose_flag)
{
    server = address;
    std::strcpy(user, kUser);
    std::strcpy(pass, kPass);
    mail = mail_flag;
    verbose = verbose_flag;
}

void ProbeTest::set_marker_status()
{
    set_status("before", "run", 102);
    set_msg("left over");
}

bool ProbeTest::run_probe(std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    runner_ = std::thread([this, done] {
        nolp(&cell_);
        done->set_value();
    });
    if (returned.wait_for(limit) != std::future_status::ready) {
        return false;
    }
    runner_.join();
    return true;
}

std::shared_ptr<KillableRun> ProbeTest::start_killable()
{
    auto run = std::make_shared<KillableRun>();
    run->cell = &cell_;
    auto* arg = new std::shared_ptr<KillableRun>(run);
    run->tid = _beginthread(killable_entry, nullptr, 65536, arg);
    if (run->tid == static_cast<TID>(-1)) {
        delete arg;
        ADD_FAILURE() << "_beginthread failed";
    }
    return run;
}

Arrivals ProbeTest::arrivals()
{
    Arrivals seen;
    QMSG msg;
    while (WinPeekMsg(hab_, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        if (msg.msg == WM_CLOSE) {
            ++seen.closes; // not dispatched: the window stays for the next look
        } else if (msg.msg == WM_PAINT) {
            ++seen.paints;
            WinDispatchMsg(hab_, &msg);
        } else {
            ++seen.others;
            WinDispatchMsg(hab_, &msg);
        }
    }
    return seen;
}

} // namespace probe_test
