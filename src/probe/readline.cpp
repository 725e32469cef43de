#include "probe/readline.h"

#include "probe/socket.h"

namespace {

// Bytes 0 to 10 end a line; so a CR stays in the line and is overwritten by the zero byte.
// Bytes 128 to 255 belong to the line: server texts in an 8-bit code page come through whole.
bool ends_line(char byte)
{
    return static_cast<unsigned char>(byte) <= 10;
}

// The terminating byte always has this place free, right behind the last place of text.
constexpr int kLastPlace = kLineBuffer - 1;

// readline, given up once the line runs beyond `limit` bytes (0: no limit).
LineRead read_line(int sock, char* buf, bool* cut, std::size_t limit)
{
    int place = 0;
    std::size_t length = 0;
    if (cut != nullptr) {
        *cut = false;
    }
    for (;;) {
        char byte;
        if (read_byte(sock, &byte) <= 0) {
            return LineRead::closed;
        }
        if (ends_line(byte)) {
            buf[place] = byte;
            if (place == 0) {
                // The line is empty and there is no byte before the terminator to overwrite:
                // the zero takes the first place and the terminator moves behind it.
                buf[0] = '\0';
                buf[1] = byte;
            } else {
                buf[place - 1] = '\0';
            }
            return LineRead::line;
        }
        // The CR that ends a line of the limit is no byte beyond it.
        if (limit != 0 && ++length > limit && (length > limit + 1 || byte != '\r')) {
            buf[place] = '\0';
            return LineRead::too_long;
        }
        // A line longer than the buffer is cut: its bytes beyond the last place of text are
        // dropped, but read up to the terminator, so that the next call starts with the next
        // line. The byte in the last place of text is lost to the zero byte, as a CR would be.
        if (place < kLastPlace) {
            buf[place++] = byte;
        } else if (cut != nullptr) {
            *cut = true;
        }
    }
}

} // namespace

int readline(int sock, char* buf, bool* cut)
{
    return read_line(sock, buf, cut, 0) == LineRead::line ? 1 : 0;
}

LineRead read_bounded_line(int sock, char* buf, bool* cut)
{
    return read_line(sock, buf, cut, kServerLineLimit);
}
