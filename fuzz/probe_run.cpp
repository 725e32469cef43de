// A whole check against a server that says whatever the fuzzer says, over loopback TCP.
//
// Input: the first byte holds the options (bit 0: -v, bit 1: -m) and, in its upper six bits,
// the chunk plan; the rest is what the server sends before it shuts its side. The run must end
// with the outcome that the reply model gives: status, message (quoted lines cut to the
// message's 119 characters), the bytes on the wire, and what it asked of the window.
#include "probe/probe_run.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "check.h"
#include "chunked_feeder.h"
#include "core/globals.h"
#include "core/status.h"
#include "instant_desktop.h"
#include "nolp.h"
#include "pm/pm.h"
#include "pm/testing.h"
#include "reply_model.h"

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPass = "fuzz-secret";

struct Outcome {
    std::string line1;
    std::string line2;
    int picture;
    std::string message;
    std::string wire;
    bool closes = false;
    std::size_t consumed = 0; // the bytes of the stream that the run reads
};

std::string quoted(const std::string& fixed, const std::string& line)
{
    return (fixed + line).substr(0, 119);
}

bool ok(const std::string& line)
{
    return line.compare(0, 3, "+OK") == 0;
}

// The status that the count in the reply to the password gives.
Outcome count_outcome(const std::string& reply, bool cut, bool verbose_flag)
{
    const std::optional<int> count = fuzzing::model_count(reply, cut);
    if (!count) {
        return {"server",
                "refused",
                ID_BMP_NEUTRAL,
                verbose_flag ? quoted("Schrott vom Server (statt # mails):\n", reply) : "",
                "",
                false,
                0};
    }
    if (*count == 0) {
        return {"no", "mail", ID_BMP_NOMAIL, "", "", false, 0};
    }
    if (*count == 1) {
        return {"one", "mail", ID_BMP_MAIL, "", "", false, 0};
    }
    std::string number = std::to_string(*count);
    if (number.size() < 2) {
        number = " " + number;
    }
    return {number, "mails", ID_BMP_MAIL, "", "", false, 0};
}

// What the run must leave, from the lines the server sends, and how far it reads them.
Outcome outcome(const std::string& stream, bool verbose_flag, bool mail_flag)
{
    if (!mail_flag) {
        return {"Net", "up", ID_BMP_NEUTRAL, "", "", false, 0};
    }
    const auto lines = fuzzing::model_lines(stream);
    std::size_t next = 0;
    const Outcome read_failed{"Net", "down", ID_BMP_FAULT, verbose_flag ? "Fehler beim Socket-Lesen" : "",
                              "",    false,  stream.size()};
    if (next == lines.size()) {
        return read_failed;
    }
    const std::string greeting = lines[next++].text;
    if (!ok(greeting)) {
        return {"marker", "status", ID_BMP_FAULT, quoted("Kein +OK vom Server, sondern:\n", greeting),
                "",       true,     lines[0].end};
    }
    std::string wire;
    for (const char* keyword : {"user ", "pass "}) {
        const std::string line = std::string(keyword) + (keyword[0] == 'u' ? kUser : kPass) + "\r\n";
        for (;;) {
            wire += line;
            if (next == lines.size()) {
                Outcome o = read_failed;
                o.wire = wire;
                return o;
            }
            if (ok(lines[next++].text)) {
                break;
            }
        }
    }
    const std::string reply = lines[next - 1].text;
    Outcome o = count_outcome(reply, lines[next - 1].cut, verbose_flag);
    o.wire = wire;
    o.consumed = lines[next - 1].end;
    return o;
}

MRESULT quiet_window(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Stage {
    fuzzing::InstantDesktop desktop;
    fuzzing::ChunkedFeeder feeder;
    HAB hab_ = 0;
    HWND frame_ = 0;
    HWND client = 0;
    int listener = -1;
    sockaddr_in address{};

    Stage()
    {
        hab_ = WinInitialize(0);
        WinCreateMsgQueue(hab_, 0);
        WinRegisterClass(hab_, "FuzzProbe", quiet_window, 0, 0);
        ULONG flags = FCF_TASKLIST;
        frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "FuzzProbe", "fuzz", 0, NULLHANDLE, 0, &client);
        FUZZ_CHECK(client != 0, "no window");

        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(listener, 16) == 0 &&
                       ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                   "no listener on loopback");
    }

    // Takes what the run asked of the window out of the queue: (closes, repaints).
    std::pair<int, int> requests()
    {
        int closes = 0;
        int paints = 0;
        QMSG msg;
        while (WinPeekMsg(hab_, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
            closes += msg.msg == WM_CLOSE ? 1 : 0;
            paints += msg.msg == WM_PAINT ? 1 : 0;
        }
        return {closes, paints};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Stage stage;
    if (size == 0) {
        return 0;
    }
    const bool verbose_flag = (data[0] & 1) != 0;
    const bool mail_flag = (data[0] & 2) == 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    reset_globals();
    server = stage.address;
    std::strcpy(user, kUser);
    std::strcpy(pass, kPass);
    verbose = verbose_flag ? 1 : 0;
    mail = mail_flag ? 1 : 0;
    set_status("marker", "status", ID_BMP_FAULT);
    set_msg("left over");

    // The server sends no more than the run reads: a client that closes with bytes unread
    // resets the connection, and the reset would take the last lines it sent off the wire
    // before the server has read them. A run that reads too far meets the end of the stream
    // and leaves another outcome than the model's.
    const Outcome want = outcome(stream, verbose_flag, mail_flag);
    stage.feeder.start(stage.listener, true, stream.substr(0, want.consumed),
                       static_cast<std::uint8_t>(data[0] >> 2), true);
    HWND cell = stage.client;
    nolp(&cell);
    const std::string wire = stage.feeder.finish();

    const StatusCopy status = status_copy();
    FUZZ_CHECK(want.line1 == status.string1 && want.line2 == status.string2 && want.picture == status.bit,
               "status \"%s\" / \"%s\" %d, the model says \"%s\" / \"%s\" %d", status.string1, status.string2,
               status.bit, want.line1.c_str(), want.line2.c_str(), want.picture);
    FUZZ_CHECK(msg_copy() == want.message, "message of %zu bytes, the model's has %zu", msg_copy().size(),
               want.message.size());
    FUZZ_CHECK(wire == want.wire, "%zu bytes on the wire, the model says %zu", wire.size(), want.wire.size());
    FUZZ_CHECK(nolp_on == 0, "nolp_on left at %d", nolp_on.load());
    const auto [closes, paints] = stage.requests();
    FUZZ_CHECK(closes == (want.closes ? 1 : 0), "%d close requests", closes);
    FUZZ_CHECK(paints == 1, "%d repaint requests", paints);
    return 0;
}
