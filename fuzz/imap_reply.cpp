// The IMAP reply reader and its parsers, fed the fuzzer's bytes as a stream in any chunking.
//
// Input: the first byte is the chunk plan (see chunk_sizes); the second, times 40, is the number
// of 'x' bytes that open the stream (so that lines beyond the reader's 8 KiB come within the
// fuzzer's input sizes); the rest is what the server sends before it closes the connection.
// Every response the reader delivers must be the model's (its literals skipped, its text cut at
// the limit, the CR before the LF dropped), it must stop exactly where the model does and for the
// model's reason, and the parsers must agree with themselves on each line.
#include "probe/imap_reply.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "chunked_feeder.h"

namespace {

struct ModelRead {
    ImapRead result;
    std::string text;
    bool cut = false;
};

// The size a segment's end announces, saturated beyond the limit; -1 for none.
long long announced(const std::string& segment)
{
    if (segment.empty() || segment.back() != '}') {
        return -1;
    }
    std::size_t end = segment.size() - 1;
    if (end > 0 && segment[end - 1] == '+') {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && segment[begin - 1] >= '0' && segment[begin - 1] <= '9') {
        --begin;
    }
    if (begin == end || begin == 0 || segment[begin - 1] != '{') {
        return -1;
    }
    long long size = 0;
    for (std::size_t i = begin; i < end; ++i) {
        size = size * 10 + (segment[i] - '0');
        if (size > static_cast<long long>(kImapLiteralLimit)) {
            return static_cast<long long>(kImapLiteralLimit) + 1;
        }
    }
    return size;
}

// The responses of the stream, read the plain way: the whole stream at hand.
std::vector<ModelRead> model_reads(const std::string& stream)
{
    std::vector<ModelRead> reads;
    std::size_t at = 0;
    for (;;) {
        std::string text;
        for (;;) {
            const std::size_t lf = stream.find('\n', at);
            if (lf == std::string::npos) {
                reads.push_back({ImapRead::closed, {}, false});
                return reads;
            }
            std::string segment = stream.substr(at, lf - at);
            at = lf + 1;
            if (!segment.empty() && segment.back() == '\r') {
                segment.pop_back();
            }
            text += segment;
            const long long size = announced(segment);
            const bool cut = text.size() > kImapLineLimit;
            const std::string kept = text.substr(0, kImapLineLimit);
            if (size < 0) {
                reads.push_back({ImapRead::line, kept, cut});
                break;
            }
            if (size > static_cast<long long>(kImapLiteralLimit)) {
                reads.push_back({ImapRead::too_large, kept, cut});
                return reads;
            }
            if (at + static_cast<std::size_t>(size) > stream.size()) {
                reads.push_back({ImapRead::closed, {}, false});
                return reads;
            }
            at += static_cast<std::size_t>(size);
        }
    }
}

void check_parsers(const std::string& text)
{
    const ImapResponse r = parse_imap_response(text);
    FUZZ_CHECK(r.kind != ImapResponse::Kind::tagged || text.rfind(r.tag, 0) == 0,
               "a tag that is not the line's");
    for (const char* name : {"AUTH=PLAIN", "SASL-IR", "LOGINDISABLED", "LITERAL+"}) {
        FUZZ_CHECK(!has_capability(text, name) || lists_capabilities(text), "%s found outside a list", name);
    }
    const StatusCounts counts = parse_status(text);
    if (counts.valid) {
        FUZZ_CHECK(r.kind == ImapResponse::Kind::untagged && r.word == "STATUS",
                   "counts from a line that is no STATUS");
        FUZZ_CHECK(counts.unseen.value_or(0) >= 0 && counts.messages.value_or(0) >= 0, "a negative count");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzing::ChunkedFeeder feeder;
    if (size < 2) {
        return 0;
    }
    const std::string stream = std::string(static_cast<std::size_t>(data[1]) * 40, 'x') +
                               std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    // The probe's sockets do not block; its waits are polls.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    feeder.start(ends[1], false, stream, data[0], false);

    ImapLine line;
    for (const ModelRead& want : model_reads(stream)) {
        const ImapRead got = read_imap_line(ends[0], line);
        FUZZ_CHECK(got == want.result, "read result %d, the model says %d", static_cast<int>(got),
                   static_cast<int>(want.result));
        if (got == ImapRead::closed) {
            break;
        }
        FUZZ_CHECK(line.text == want.text, "response of %zu bytes, the model's has %zu", line.text.size(),
                   want.text.size());
        FUZZ_CHECK(line.cut == want.cut, "cut %d, the model says %d", line.cut, want.cut);
        FUZZ_CHECK(line.text.size() <= kImapLineLimit, "a response beyond the limit");
        check_parsers(line.text);
    }
    feeder.finish();
    ::close(ends[0]);
    return 0;
}
