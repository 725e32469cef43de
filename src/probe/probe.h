// One mailbox check: the probe thread and its line reader.
#pragma once

// The line buffer of a run. readline relies on a buffer of at least this many bytes.
inline constexpr int kLineBuffer = 200;

// The thread function; arg is the hand-off cell holding the client window's handle.
void nolp(void* arg);
// Reads one reply line into buf (kLineBuffer bytes); 1 when a line was read, 0 when the
// connection gave no further byte before the line's end. A line too long for the buffer is
// cut; `cut`, when given, tells whether bytes of this line were dropped.
int readline(int sock, char* buf, bool* cut = nullptr);
