#include "probe_fixture.h"

#include <cstring>
#include <future>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/probe_run.h"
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
    ASSERT_TRUE(open_queue("ProbeTestClass", test_window_proc));
    ASSERT_TRUE(create_window("ProbeTestClass", "probe test", 0));
    cell_ = client;
    arrivals(); // start from an empty queue and a valid window
}

void ProbeTest::TearDown()
{
    if (runner_.joinable()) {
        runner_.join();
    }
    close_window();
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

void ProbeTest::kill_as_the_watchdog(const KillableRun& run)
{
    ASSERT_EQ(DosKillThread(run.tid), NO_ERROR);
    set_status("time", "out", ID_BMP_FAULT);
    set_msg("watchdog");
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return run.returned.load(); }, 5s)) << "the killed run did not return";
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);
}

void ProbeTest::expect_only_the_watchdogs_status()
{
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "time");
    EXPECT_STREQ(status.string2, "out");
    EXPECT_EQ(status.bit, ID_BMP_FAULT);
    EXPECT_EQ(msg_copy(), "watchdog");
    EXPECT_EQ(nolp_on, 1) << "the killed run cleared nolp_on itself";
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 0);
}

Arrivals ProbeTest::arrivals()
{
    Arrivals seen;
    QMSG msg;
    while (WinPeekMsg(hab, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        if (msg.msg == WM_CLOSE) {
            ++seen.closes; // not dispatched: the window stays for the next look
        } else if (msg.msg == WM_PAINT) {
            ++seen.paints;
            WinDispatchMsg(hab, &msg);
        } else {
            ++seen.others;
            WinDispatchMsg(hab, &msg);
        }
    }
    return seen;
}

} // namespace probe_test
