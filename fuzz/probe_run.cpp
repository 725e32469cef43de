// A whole check against a server that says whatever the fuzzer says, over loopback TCP.
//
// Input: the first byte holds the options (bit 0: -v, bit 1: -m) and, in its upper six bits,
// the chunk plan; the rest is what the server sends before it shuts its side. The run must end
// with the outcome that the reply model gives: status, message (quoted lines cut to the
// message's 119 characters), the bytes on the wire, and what it asked of the window.
#include "probe/probe_run.h"

#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/pm.h"
#include "probe_stage.h"
#include "reply_model.h"

namespace {

using fuzzing::ok;
using fuzzing::quoted;

constexpr const char* kUser = fuzzing::kStageUser;
constexpr const char* kPass = fuzzing::kStagePass;

struct Outcome {
    std::string line1;
    std::string line2;
    int picture;
    std::string message;
    std::string wire;
    bool closes = false;
    std::size_t consumed = 0; // the bytes of the stream that the run reads
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzing::ProbeStage stage("FuzzProbe");
    if (size == 0) {
        return 0;
    }
    const bool verbose_flag = (data[0] & 1) != 0;
    const bool mail_flag = (data[0] & 2) == 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    stage.prepare(verbose_flag, mail_flag);

    // The server sends no more than the run reads: a client that closes with bytes unread
    // resets the connection, and the reset would take the last lines it sent off the wire
    // before the server has read them. A run that reads too far meets the end of the stream
    // and leaves another outcome than the model's.
    const Outcome want = outcome(stream, verbose_flag, mail_flag);
    const std::string wire =
        stage.run(stream.substr(0, want.consumed), static_cast<std::uint8_t>(data[0] >> 2));

    fuzzing::check_status(want.line1, want.line2, want.picture);
    FUZZ_CHECK(msg_copy() == want.message, "message of %zu bytes, the model's has %zu", msg_copy().size(),
               want.message.size());
    FUZZ_CHECK(wire == want.wire, "%zu bytes on the wire, the model says %zu", wire.size(), want.wire.size());
    FUZZ_CHECK(nolp_on == 0, "nolp_on left at %d", nolp_on.load());
    const auto [closes, paints] = stage.requests();
    FUZZ_CHECK(closes == (want.closes ? 1 : 0), "%d close requests", closes);
    FUZZ_CHECK(paints == 1, "%d repaint requests", paints);
    return 0;
}
