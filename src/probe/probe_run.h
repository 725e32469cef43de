// The probe thread: one check of the mailbox, in the conversation the account asks for, its
// outcome published to the window.
#pragma once

// The thread function; arg is the hand-off cell holding the client window's handle.
void nolp(void* arg);
