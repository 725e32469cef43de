// Creation step 2: the account.
#pragma once

#include "pm/types.h"

// Reads "yotra33.ini", or asks with the dialog and writes it.
void settings_step(HWND hwnd);
