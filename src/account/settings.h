// The account: settings file, server address, and the account dialog.
#pragma once

#include <netinet/in.h>

#include "pm/types.h"

// Creation step 2: read "yotra33.ini", or ask with the dialog and write it.
void settings_step(HWND hwnd);
// Fills dst with the IPv4 address of src (dotted or a name); 1 on success, 0 (dst all zero) if not.
int parse_host(sockaddr_in* dst, const char* src);
// The account dialog's procedure.
MRESULT dialog(HWND hwnd_dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
