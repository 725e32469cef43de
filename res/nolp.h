// Resource and control identifiers of the notifier.
#pragma once

#define ID_BMP_MAIL 100
#define ID_BMP_NOMAIL 101
#define ID_BMP_FAULT 102
#define ID_BMP_NEUTRAL 103

#define ID_DLG_ACCOUNT 200

#define ID_LBL_HOST 201
#define ID_LBL_PORT 202
#define ID_LBL_USER 203
#define ID_LBL_PASS 204

#define ID_EF_HOST 301
#define ID_EF_PORT 302
#define ID_EF_USER 303
#define ID_EF_PASS 304

#define ID_BTN_OK 400
#define ID_BTN_CANCEL 401

// Messages of the program's own (WM_USER is 0x1000).
// The push watcher asks the window for a check.
#define WM_USER_CHECK_NOW 0x1001
