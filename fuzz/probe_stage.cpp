/*
 * Runs one whole check in-process against a loopback server and gathers what it leaves behind. The
 * constructor builds the window and listener once; for each input, prepare() sets the globals,
 * run() has the feeder answer nolp() and returns the client's bytes, and requests() empties the
 * window's queue. prepare() must come before run(), since it points the program at the listener.
 */
#include "probe_stage.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "check.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/testing.h"
#include "probe/probe_run.h"

namespace fuzzing {

namespace {

MRESULT quiet_window(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

std::string quoted(const std::string& heading, const std::string& line)
{
    // A 30-character heading leaves room for 89 characters of the line.
    return (heading + line).substr(0, 119);
}

bool ok(const std::string& line)
{
    // A line shorter than three characters compares unequal: "+O" fails, while "+OKAY" passes.
    return line.compare(0, 3, "+OK") == 0;
}

ProbeStage::ProbeStage(const char* window_class)
{
    hab_ = WinInitialize(0);
    WinCreateMsgQueue(hab_, 0);
    WinRegisterClass(hab_, window_class, quiet_window, 0, 0);
    ULONG flags = FCF_TASKLIST;
    WinCreateStdWindow(HWND_DESKTOP, 0, &flags, window_class, "fuzz", 0, NULLHANDLE, 0, &client_);
    FUZZ_CHECK(client_ != 0, "no window");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    // Port 0 in the zeroed address lets the kernel pick a free port; getsockname() writes it back
    // into address_, which prepare() copies to the program's server address.
    FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0 &&
                   ::listen(listener_, 16) == 0 &&
                   ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) == 0,
               "no listener on loopback");
}

void ProbeStage::prepare(bool verbose_flag, bool mail_flag)
{
    reset_globals();
    server = address_;
    std::strcpy(user, kStageUser);
    std::strcpy(pass, kStagePass);
    verbose = verbose_flag ? 1 : 0;
    mail = mail_flag ? 1 : 0;
    set_status("marker", "status", ID_BMP_FAULT);
    set_msg("left over");
}

std::string ProbeStage::run(const std::string& sent, std::uint8_t plan)
{
    feeder_.start(listener_, true, sent, plan, true);
    HWND cell = client_;
    nolp(&cell);
    return feeder_.finish();
}

std::pair<int, int> ProbeStage::requests()
{
    int closes = 0;
    int paints = 0;
    QMSG msg;
    // Removing the messages keeps one run's requests out of the next run's counts; other messages
    // are dropped uncounted.
    while (WinPeekMsg(hab_, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        closes += msg.msg == WM_CLOSE ? 1 : 0;
        paints += msg.msg == WM_PAINT ? 1 : 0;
    }
    return {closes, paints};
}

void check_status(const std::string& line1, const std::string& line2, int picture)
{
    const StatusCopy status = status_copy();
    FUZZ_CHECK(line1 == status.string1 && line2 == status.string2 && picture == status.bit,
               "status \"%s\" / \"%s\" %d, the model says \"%s\" / \"%s\" %d", status.string1, status.string2,
               status.bit, line1.c_str(), line2.c_str(), picture);
}

} // namespace fuzzing
