// The report of a failed call: error_msg with any name, any code and any error information,
// on a desktop whose boxes are answered at once or cannot be shown at all.
//
// Input: byte 0 holds the flags (bit 0: error information present, bit 1: boxes cannot be
// shown), bytes 1 to 4 the code and 5 to 8 the error id (little-endian), then the call's name
// up to a zero byte, then the error text. The report must be the one that the four formats
// give, cut to 799 characters, in one box; or, with no box, exactly one beep of 1000 Hz for
// 200 ms.
#include <cstdint>
#include <cstdio>
#include <string>

#include "check.h"
#include "core/globals.h"
#include "core/messages.h"
#include "instant_desktop.h"
#include "pm/pm.h"
#include "pmcore/errors.h"

namespace {

std::uint32_t little_endian(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string hex(std::uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

std::string model_report(const std::string& name, std::uint32_t rc, bool info, std::uint32_t id,
                         const std::string& text)
{
    const std::string kind = rc != 0 ? "DosError " + std::to_string(static_cast<std::int32_t>(rc)) : "Error";
    const std::string report = info ? kind + "\n" + name + ": 0x" + hex(id) + "\n" + text
                                    : kind + "\n" + name + ":\n" + "No ErrorInfo available";
    return report.substr(0, 799);
}

struct Stage {
    fuzzing::InstantDesktop desktop;
    Stage()
    {
        hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Stage stage;
    if (size < 9) {
        return 0;
    }
    const bool info = (data[0] & 1) != 0;
    const bool boxes_fail = (data[0] & 2) != 0;
    const std::uint32_t rc = little_endian(data + 1);
    const std::uint32_t id = little_endian(data + 5);
    const std::string rest(reinterpret_cast<const char*>(data) + 9, size - 9);
    const std::size_t end = rest.find('\0');
    const std::string name = rest.substr(0, end);
    // The window system keeps its text as a zero-terminated one.
    std::string text = end == std::string::npos ? "" : rest.substr(end + 1);
    text = text.substr(0, text.find('\0'));

    if (info) {
        pmcore::set_error(id, text.c_str());
    } else {
        pmcore::clear_error();
    }
    stage.desktop.forget();
    stage.desktop.boxes_work(!boxes_fail);
    FUZZ_CHECK(error_msg(name.c_str(), rc) == 1, "error_msg did not give 1");

    if (boxes_fail) {
        FUZZ_CHECK(stage.desktop.box_texts().empty(), "a box was shown");
        FUZZ_CHECK(stage.desktop.beeps().size() == 1, "%zu beeps", stage.desktop.beeps().size());
        FUZZ_CHECK(stage.desktop.beeps()[0].frequency == 1000 && stage.desktop.beeps()[0].duration_ms == 200,
                   "beep of %lu Hz for %lu ms",
                   static_cast<unsigned long>(stage.desktop.beeps()[0].frequency),
                   static_cast<unsigned long>(stage.desktop.beeps()[0].duration_ms));
    } else {
        FUZZ_CHECK(stage.desktop.box_texts().size() == 1, "%zu boxes", stage.desktop.box_texts().size());
        FUZZ_CHECK(stage.desktop.beeps().empty(), "a shown box beeped");
        const std::string want = model_report(name, rc, info, id, text);
        FUZZ_CHECK(stage.desktop.box_texts()[0] == want, "report of %zu bytes, the model's has %zu",
                   stage.desktop.box_texts()[0].size(), want.size());
    }
    return 0;
}
