/*
 * Describes the account dialog purely as data; nothing here runs. One array holds the frame and
 * its controls, and the exported template points at that array, which lives as long as the
 * program. Labels and entry fields share their heights in pairs, 65, 50, 35 and 20, so moving a
 * row means changing both entries.
 */
#include "account_dialog.h"

#include <iterator>

#include "nolp.h"
#include "pm/win.h"

namespace {

constexpr ULONG kFrameStyle =
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | WS_SYNCPAINT | FS_DLGBORDER | FS_MOUSEALIGN;
constexpr ULONG kLabel = SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE;
// The password field adds ES_UNREADABLE to this.
constexpr ULONG kField = ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE;
constexpr ULONG kButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;

// Template order is the tab order; the focus starts in the host field, the first tab stop.
const DLGITEM account_items[] = {
    {WC_FRAME, ID_DLG_ACCOUNT, "Yotra 3.3, 30.7.96", kFrameStyle, FCF_TITLEBAR | FCF_SYSMENU, 12, 44, 150,
     80},
    {WC_STATIC, ID_LBL_HOST, "POP-Host", kLabel, 0, 3, 65, 43, 8},
    {WC_STATIC, ID_LBL_PORT, "Port", kLabel, 0, 3, 50, 43, 8},
    {WC_STATIC, ID_LBL_USER, "User Name", kLabel, 0, 3, 35, 43, 8},
    {WC_STATIC, ID_LBL_PASS, "Password", kLabel, 0, 3, 20, 43, 8},
    {WC_ENTRYFIELD, ID_EF_HOST, "", kField, 0, 52, 65, 95, 8},
    {WC_ENTRYFIELD, ID_EF_PORT, "110", kField, 0, 52, 50, 95, 8},
    {WC_ENTRYFIELD, ID_EF_USER, "", kField, 0, 52, 35, 95, 8},
    {WC_ENTRYFIELD, ID_EF_PASS, "", kField | ES_UNREADABLE, 0, 52, 20, 95, 8},
    {WC_BUTTON, ID_BTN_OK, "OK", kButton, 0, 52, 2, 30, 12},
    {WC_BUTTON, ID_BTN_CANCEL, "CANCEL", kButton, 0, 90, 2, 40, 12},
};

} // namespace

// The count follows the array, so a new control needs no change here. The extern declaration in
// the header gives this const object external linkage.
const DLGTEMPLATE account_dialog_template = {account_items, std::size(account_items)};
const char account_dialog_include[] = "nolp.h";
