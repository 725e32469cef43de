// Control program calls of the stand-in: waits, tones and threads.
#pragma once

#include "pm/types.h"

constexpr APIRET NO_ERROR = 0;

APIRET DosSleep(ULONG ms);
APIRET DosBeep(ULONG frequency, ULONG duration_ms);

// Starts fn(arg) on a new thread with the given stack size; `stack` must be null (the system
// allocates it). Returns the thread id, or -1 (all bits set) when no thread could be started.
TID _beginthread(void (*fn)(void*), void* stack, unsigned stack_size, void* arg);

// Ends a thread started with _beginthread "at once as far as the program can see".
// Linux cannot kill one thread of a process safely, so the thread is told instead:
// its kill descriptor becomes readable and DosQueryKilled turns TRUE. A thread that
// blocks only in calls that also watch that descriptor therefore returns at once.
// Unknown or already ended ids give an error (nonzero).
APIRET DosKillThread(TID tid);

// Additions of the stand-in for threads started with _beginthread (see DosKillThread).
// The descriptor stays valid until the thread function returns; -1 on other threads.
int DosQueryKillFd(void);
BOOL DosQueryKilled(void);

// Addition of the stand-in: milliseconds the machine has been suspended since it booted (the
// boot clock's lead over the monotonic one). A jump between two readings says that the machine
// slept in between; no ordinary wait can tell.
ULONG DosQuerySleptMs(void);
