// The connection file's part of the settings step (see connection_file.h).
#pragma once

#include "pm/types.h"

// The port on which a server speaks POP3 over TLS (RFC 8314): typed in the dialog, it asks for
// the conversation of today's servers with implicit TLS.
inline constexpr int kPop3sPort = 995;

// At a start with a settings file: takes the connection file into connection_setting. A file
// that is malformed or written for another user is reported with info_msg, WM_QUIT is posted,
// and server is cleared so that no check sends a byte before the program ends; neither file is
// touched.
void take_connection_file(HWND hwnd);

// After a setup through the dialog (`stored`: the settings file was written): port 995 with a
// valid address and a user name writes a connection file for TLS with the typed host name;
// otherwise a stale one is removed, so that a connection file never outlives its account.
void store_connection_file(bool stored, bool address_valid);
