// The time of one whole check of the notifier against a POP3 server on loopback, two ways:
//   probe  - the probe run itself (nolp) on the calling thread: the same work as the floor
//   thread - as the program does it: the window thread starts the probe thread and waits in its
//            message loop until the repaint that the probe's end asks for
//
//   bench_check_time MODE PORT CHECKS USER   (the password comes from BENCH_PASS)
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "headless/headless.h"
#include "pm/pm.h"
#include "probe/probe_run.h"
#include "timing.h"

namespace {

MRESULT bench_window(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The check went through the whole exchange: a count, or a login without one ("server" /
// "refused", which is what Dovecot's "+OK Logged in." gives).
bool logged_in()
{
    const StatusCopy status = status_copy();
    return std::strcmp(status.string2, "mails") == 0 || std::strcmp(status.string2, "mail") == 0 ||
           std::strcmp(status.string2, "refused") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::getenv("BENCH_PASS") == nullptr) {
        std::fprintf(stderr, "usage: BENCH_PASS=... bench_check_time probe|thread PORT CHECKS USER\n");
        return 2;
    }
    const std::string mode = argv[1];
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int checks = std::atoi(argv[3]);
    std::snprintf(user, sizeof user, "%s", argv[4]);
    std::snprintf(pass, sizeof pass, "%s", std::getenv("BENCH_PASS"));

    headless::Desktop desktop;
    const HAB hab_ = WinInitialize(0);
    WinCreateMsgQueue(hab_, 0);
    WinRegisterClass(hab_, "Bench", bench_window, 0, 0);
    ULONG flags = FCF_TASKLIST;
    HWND client = 0;
    WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Bench", "bench", 0, NULLHANDLE, 0, &client);
    HWND cell = client;

    std::vector<double> times;
    for (int i = 0; i < checks; ++i) {
        set_status("Test", "", 103);
        QMSG msg;
        while (WinPeekMsg(hab_, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        }
        const auto start = bench::Clock::now();
        if (mode == "probe") {
            nolp(&cell);
        } else {
            nolp_on = 1;
            if (_beginthread(nolp, nullptr, 65536, &cell) == static_cast<TID>(-1)) {
                std::fprintf(stderr, "bench_check_time: no thread\n");
                return 1;
            }
            while (WinGetMsg(hab_, &msg, NULLHANDLE, 0, 0) && msg.msg != WM_PAINT) {
            }
        }
        times.push_back(bench::microseconds(bench::Clock::now() - start));
        if (!logged_in()) {
            std::fprintf(stderr, "bench_check_time: check %d ended with \"%s\" / \"%s\"\n", i,
                         status_copy().string1, status_copy().string2);
            return 1;
        }
    }
    bench::print_times(mode == "probe" ? "yotra_probe" : "yotra_check_thread", times);
    return 0;
}
