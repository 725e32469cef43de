// The account dialog's procedure, and the number it reads from the port field.
#pragma once

#include "pm/types.h"

MRESULT dialog(HWND hwnd_dlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// The decimal value of text: leading spaces and tabs skipped, one optional sign, then decimal
// digits up to the first other character; 0 when no digit follows. Digits beyond the range of
// an int wrap modulo 2^32, so the low 16 bits that become the port are always the typed
// number modulo 65536, however long it is.
int decimal_value(const char* text);
