// Bounds that several parts of the program must agree on.
#pragma once

// How long a check may take: the window's watchdog ends a check on the tick that passes it, and
// yotra-account --check waits as long.
inline constexpr int kCheckSeconds = 15;

// The stack of every thread the program starts (the checks, the watcher, --check's run): the
// conversations keep their line buffers on it and nothing recursive.
inline constexpr unsigned kThreadStack = 65536;
