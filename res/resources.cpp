/*
 * Gathers the pictures, the dialog template and the dialog's include name into one table that is
 * searched by type and id.
 */
#include "resources.h"

#include <cstring>

#include "account_dialog.h"
#include "nolp.h"
#include "pictures.h"

const RESOURCE yotra_resources[] = {
    {RT_BITMAP, ID_BMP_MAIL, picture_mail, picture_8bpp_size},
    {RT_BITMAP, ID_BMP_NOMAIL, picture_nomail, picture_8bpp_size},
    {RT_BITMAP, ID_BMP_FAULT, picture_fault, picture_4bpp_size},
    {RT_BITMAP, ID_BMP_NEUTRAL, picture_neutral, picture_4bpp_size},
    {RT_DIALOG, ID_DLG_ACCOUNT, &account_dialog_template, sizeof account_dialog_template},
    {RT_DLGINCLUDE, 1, account_dialog_include, sizeof "nolp.h"},
};
// Computed here because the header declares the array without its length, so its users cannot.
const std::size_t yotra_resource_count = sizeof yotra_resources / sizeof yotra_resources[0];
