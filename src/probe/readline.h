// The reply readers of the POP3 conversations: one line at a time.
#pragma once

#include <cstddef>

// The line buffer of a run. readline relies on a buffer of at least this many bytes.
inline constexpr int kLineBuffer = 200;

// Today's conversations read no line of the server beyond this: no reply of a mail server comes
// near it, and one that runs on would hold the check for as long as the server keeps sending.
inline constexpr std::size_t kServerLineLimit = 65536;

// Reads one reply line into buf (kLineBuffer bytes); 1 when a line was read, 0 when the
// connection gave no further byte before the line's end. A line too long for the buffer is
// cut; `cut`, when given, tells whether bytes of this line were dropped. One byte per read, so
// that nothing behind the line is taken from the connection: the old conversation's way.
int readline(int sock, char* buf, bool* cut = nullptr);

enum class LineRead {
    line,     // as readline's 1
    closed,   // as readline's 0
    too_long, // the line ran beyond kServerLineLimit bytes; it was read no further
};
// readline's line for today's conversations, bounded by kServerLineLimit.
LineRead read_bounded_line(int sock, char* buf, bool* cut = nullptr);
