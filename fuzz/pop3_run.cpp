// A whole check in the conversation of today's servers (the connection file's "none" and
// "starttls") against a server that says whatever the fuzzer says, over loopback TCP: the
// replies to STLS, USER, PASS and STAT are parsed here.
//
// Input: the first byte holds the options (bit 0: -v, bit 1: -m, bit 2: STLS) and, in its
// upper five bits, the chunk plan; the rest is what the server sends before it shuts its side.
// Without STLS, or with a refused one, the run must end as the model below says: status,
// message, the bytes on the wire. After an accepted STLS the rest of the stream is a TLS
// handshake gone wrong: the run must end "Net" / "down" without a byte of the login in the
// clear.

#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "check.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/pm.h"
#include "probe/probe_run.h"
#include "probe/tls_session.h"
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
    std::string message; // with -v
    std::string wire;
    std::size_t consumed = 0;
    bool tls = false; // an accepted STLS: only the status and the absence of the login are known
};

Outcome status(std::string line1, std::string line2, int picture, std::string message = {},
               std::string wire = {})
{
    Outcome o;
    o.line1 = std::move(line1);
    o.line2 = std::move(line2);
    o.picture = picture;
    o.message = std::move(message);
    o.wire = std::move(wire);
    return o;
}

// The response code (RFC 2449) of a "-ERR" line, upper-cased, or empty: "-ERR", blanks, "[",
// levels of printable characters other than the blank, "/" and "]" joined by "/", "]", the
// whole code at most 40 characters.
std::string model_code(const std::string& line)
{
    static const std::regex code("^-ERR +\\[([!-.0-\\\\^-~]+(/[!-.0-\\\\^-~]+)*)\\]");
    std::smatch found;
    if (!std::regex_search(line, found, code) || found[1].length() > 40) {
        return {};
    }
    std::string text = found[1];
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool under(const std::string& code, const std::string& parent)
{
    return code == parent || code.rfind(parent + "/", 0) == 0;
}

// The heading of a quoted line: the meaning of its code where the program knows one.
std::string heading(const std::string& line, const std::string& otherwise)
{
    const std::string code = model_code(line);
    if (under(code, "IN-USE")) {
        return "Mailbox in use elsewhere:\n";
    }
    if (under(code, "LOGIN-DELAY")) {
        return "Too soon for a login (-t):\n";
    }
    if (under(code, "SYS/TEMP")) {
        return "Temporary server problem:\n";
    }
    if (under(code, "SYS/PERM")) {
        return "Lasting server problem:\n";
    }
    return otherwise;
}

// The count in a reply to STAT: "+OK", blanks, digits, then a blank or the end.
std::optional<int> model_stat(const std::string& reply)
{
    if (reply.compare(0, 4, "+OK ") != 0) {
        return std::nullopt;
    }
    std::size_t at = reply.find_first_not_of(' ', 4);
    if (at == std::string::npos || reply[at] < '0' || reply[at] > '9') {
        return std::nullopt;
    }
    long long count = 0;
    for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
        count = std::min<long long>(count * 10 + (reply[at] - '0'), INT_MAX);
    }
    if (at < reply.size() && reply[at] != ' ') {
        return std::nullopt;
    }
    return static_cast<int>(count);
}

// Whether line i of the stream lost bytes to the reader's buffer: more than 199 bytes before
// its terminator.
bool cut(const std::vector<fuzzing::ModelLine>& lines, std::size_t i)
{
    const std::size_t begin = i == 0 ? 0 : lines[i - 1].end;
    return lines[i].end - 1 - begin > fuzzing::kKeptBytes;
}

Outcome counted(int count)
{
    if (count == 0) {
        return status("no", "mail", ID_BMP_NOMAIL);
    }
    if (count == 1) {
        return status("one", "mail", ID_BMP_MAIL);
    }
    std::string number = std::to_string(count);
    if (number.size() < 2) {
        number = " " + number;
    }
    return status(number, "mails", ID_BMP_MAIL);
}

Outcome outcome(const std::string& stream, bool mail_flag, bool starttls)
{
    if (!mail_flag) {
        return status("Net", "up", ID_BMP_NEUTRAL);
    }
    const auto lines = fuzzing::model_lines(stream);
    std::size_t next = 0;
    std::string wire;
    auto read_failed = [&] {
        Outcome o = status("Net", "down", ID_BMP_FAULT, "Fehler beim Socket-Lesen", wire);
        o.consumed = stream.size();
        return o;
    };
    auto with_quit = [&](Outcome o) {
        o.wire = wire + "QUIT\r\n";
        o.consumed = lines[next - 1].end;
        return o;
    };
    if (next == lines.size()) {
        return read_failed();
    }
    const std::string greeting = lines[next++].text;
    // Unlike the old conversation's, a bad greeting is a status and closes nothing.
    if (!ok(greeting)) {
        Outcome o =
            status("Net", "down", ID_BMP_FAULT, quoted(heading(greeting, "No +OK greeting:\n"), greeting));
        o.consumed = lines[0].end;
        return o;
    }
    if (starttls) {
        wire += "STLS\r\n";
        if (next == lines.size()) {
            return read_failed();
        }
        const std::string reply = lines[next++].text;
        if (!ok(reply)) {
            Outcome o =
                status("Net", "down", ID_BMP_FAULT, quoted(heading(reply, "STLS refused:\n"), reply), wire);
            o.consumed = lines[next - 1].end;
            return o;
        }
        Outcome o = status("Net", "down", ID_BMP_FAULT);
        o.tls = true;
        o.consumed = stream.size();
        return o;
    }
    wire += std::string("USER ") + kUser + "\r\n";
    if (next == lines.size()) {
        return read_failed();
    }
    if (const std::string reply = lines[next++].text; !ok(reply)) {
        // [AUTH] to USER without TLS: the server wants the login protected.
        const std::string head =
            under(model_code(reply), "AUTH") ? "No USER in the clear:\n" : heading(reply, "Login refused:\n");
        return with_quit(status("server", "refused", ID_BMP_NEUTRAL, quoted(head, reply)));
    }
    wire += std::string("PASS ") + kPass + "\r\n";
    if (next == lines.size()) {
        return read_failed();
    }
    const std::string reply = lines[next].text;
    const bool reply_cut = cut(lines, next++);
    if (!ok(reply)) {
        return with_quit(
            status("server", "refused", ID_BMP_NEUTRAL, quoted(heading(reply, "Login refused:\n"), reply)));
    }
    // A count whose digits reach the cut of a long line is not taken: STAT is asked instead.
    const std::size_t has = reply.find("has ");
    const std::size_t first = has == std::string::npos ? has : reply.find_first_of("0123456789", has);
    const bool digits_reach_cut =
        first != std::string::npos && reply.find_first_not_of("0123456789", first) == std::string::npos;
    if (const auto count = fuzzing::model_count(reply); count && !(reply_cut && digits_reach_cut)) {
        return with_quit(counted(*count));
    }
    wire += "STAT\r\n";
    if (next == lines.size()) {
        return read_failed();
    }
    const std::string stat = lines[next].text;
    const bool stat_cut = cut(lines, next++);
    if (const auto count = model_stat(stat); count && !stat_cut) {
        return with_quit(counted(*count));
    }
    return with_quit(status("server", "refused", ID_BMP_NEUTRAL,
                            quoted(heading(stat, "Schrott vom Server (statt # mails):\n"), stat)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // After an accepted STLS the run loads the TLS module, which does not lie beside the target.
    static const bool tls_module = (set_tls_module(YOTRA_TLS_MODULE), true);
    static fuzzing::ProbeStage stage("FuzzPop3");
    (void)tls_module;
    if (size == 0) {
        return 0;
    }
    const bool verbose_flag = (data[0] & 1) != 0;
    const bool mail_flag = (data[0] & 2) == 0;
    const bool starttls = (data[0] & 4) != 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    stage.prepare(verbose_flag, mail_flag);
    account_record = {true, kUser, "127.0.0.1", starttls ? Security::starttls : Security::none, ""};

    // As in probe_run: the server sends no more than the run reads, so that no reset takes
    // the client's last lines off the wire.
    const Outcome want = outcome(stream, mail_flag, starttls);
    const std::string wire =
        stage.run(stream.substr(0, want.consumed), static_cast<std::uint8_t>(data[0] >> 3));

    fuzzing::check_status(want.line1, want.line2, want.picture);
    FUZZ_CHECK(wire.find(kPass) == std::string::npos || !want.tls, "the password went out in the clear");
    FUZZ_CHECK(nolp_on == 0, "nolp_on stays set");
    FUZZ_CHECK(stage.requests().first == 0, "WM_CLOSE posted: this conversation never ends the program");
    if (want.tls) {
        FUZZ_CHECK(wire.find("USER") == std::string::npos, "the user name went out in the clear");
        return 0;
    }
    const std::string message = msg_copy();
    const std::string want_message = verbose_flag ? want.message : "";
    FUZZ_CHECK(message == want_message, "message of %zu bytes, the model's has %zu", message.size(),
               want_message.size());
    FUZZ_CHECK(wire == want.wire, "%zu bytes on the wire, the model says %zu", wire.size(), want.wire.size());
    return 0;
}
