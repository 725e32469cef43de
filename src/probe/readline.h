// The reply reader of the plain conversations: one line at a time, never a byte beyond it.
#pragma once

// The line buffer of a run. readline relies on a buffer of at least this many bytes.
inline constexpr int kLineBuffer = 200;

// Reads one reply line into buf (kLineBuffer bytes); 1 when a line was read, 0 when the
// connection gave no further byte before the line's end. A line too long for the buffer is
// cut; `cut`, when given, tells whether bytes of this line were dropped.
int readline(int sock, char* buf, bool* cut = nullptr);
