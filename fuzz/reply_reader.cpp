// The line reader and the count, fed the fuzzer's bytes as a stream in any chunking.
//
// Input: the first byte is the chunk plan (see chunk_sizes), the rest is what the server sends
// before it closes the connection. Every line the reader delivers must be the model's, with the
// terminator right behind the zero byte and nothing written past the line buffer; the reader
// fails exactly where the stream ends inside a line; and each line's count is the model's.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "chunked_feeder.h"
#include "probe/mail_count.h"
#include "probe/readline.h"
#include "reply_model.h"

namespace {

void check_count(const std::string& line)
{
    int n_mail = -1;
    const int found = mail_count(line.c_str(), &n_mail);
    const std::optional<int> want = fuzzing::model_count(line);
    FUZZ_CHECK(found == (want ? 1 : 0), "mail_count found %d", found);
    if (want) {
        FUZZ_CHECK(n_mail == *want, "count %d, the model says %d", n_mail, *want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzing::ChunkedFeeder feeder;
    if (size == 0) {
        return 0;
    }
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    // The probe's sockets do not block; its waits are polls.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    feeder.start(ends[1], false, stream, data[0], false);

    // Exactly the line buffer, on the heap, so that the sanitizer sees a byte written past it.
    const auto buf = std::make_unique<char[]>(kLineBuffer);
    const auto lines = fuzzing::model_lines(stream);
    for (const fuzzing::ModelLine& want : lines) {
        FUZZ_CHECK(readline(ends[0], buf.get()) == 1, "the read of a whole line failed");
        const std::size_t length = strnlen(buf.get(), kLineBuffer);
        FUZZ_CHECK(length + 1 < static_cast<std::size_t>(kLineBuffer), "no zero byte in the line buffer");
        FUZZ_CHECK(std::string(buf.get(), length) == want.text, "line of %zu bytes, the model's has %zu",
                   length, want.text.size());
        FUZZ_CHECK(buf[length + 1] == want.terminator, "the terminator is not right behind the zero byte");
        check_count(want.text);
    }
    // Whatever follows the last terminator ends with the stream: the next read fails.
    FUZZ_CHECK(readline(ends[0], buf.get()) == 0, "a read after the last line did not fail");
    feeder.finish();
    ::close(ends[0]);
    return 0;
}
