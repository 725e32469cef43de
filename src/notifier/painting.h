// The status pictures and the repaint of the notifier window.
#pragma once

#include "pm/types.h"

// Creation step 3: loads the four pictures into `bitmap`. False after a failure, which has
// been reported and answered with WM_CLOSE; window creation then stops here.
bool load_pictures(HWND hwnd);
// WM_ERASEBACKGROUND.
MRESULT erase_background(HWND hwnd);
// WM_PAINT.
MRESULT paint(HWND hwnd);
