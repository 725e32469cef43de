// The connection file's reader, fed any text: it never fails other than with a reason, and a
// setting it reads is one the writer writes back to the very same setting, whose password
// command splits into words.
//
// Input: the text of the file.
#include "account/connection_file.h"

#include <string>
#include <vector>

#include "check.h"
#include "core/command_words.h"

namespace {

bool same(const AccountRecord& a, const AccountRecord& b)
{
    return a.present == b.present && a.user == b.user && a.host == b.host && a.security == b.security &&
           a.cafile == b.cafile && a.protocol == b.protocol && a.mailbox == b.mailbox &&
           a.password_command == b.password_command && a.auth == b.auth && a.notify == b.notify &&
           a.open_command == b.open_command;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ConnectionRead read = parse_connection_text(text, "f");
    if (read.result != ConnectionRead::Result::read) {
        FUZZ_CHECK(!read.error.empty(), "a file refused without a reason");
        return 0;
    }
    FUZZ_CHECK(read.error.empty(), "a file read with an error: %s", read.error.c_str());
    const AccountRecord& setting = read.setting;
    const ConnectionRead again = parse_connection_text(format_connection_file(setting), "f");
    FUZZ_CHECK(again.result == ConnectionRead::Result::read, "the written file is refused: %s",
               again.error.c_str());
    FUZZ_CHECK(same(again.setting, setting), "the written file reads as another setting");
    if (!setting.password_command.empty()) {
        std::vector<std::string> words;
        std::string reason;
        FUZZ_CHECK(split_command(setting.password_command, &words, &reason),
                   "a command the reader took does not split: %s", reason.c_str());
        FUZZ_CHECK(!words.empty(), "a command of no words");
    }
    return 0;
}
