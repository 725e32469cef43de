/*
 * Chooses the words and bitmap for a count; negative numbers take the plural branch.
 */
#include "probe/count_status.h"

#include <cstdio>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"

void publish_count(int n_mail)
{
    if (n_mail == 0) {
        publish_status("no", "mail", ID_BMP_NOMAIL, nullptr);
    } else if (n_mail == 1) {
        publish_status("one", "mail", ID_BMP_MAIL, nullptr);
    } else {
        char count[sizeof string1];
        // Width 2 pads 5 to " 5"; text too long for string1's size is cut.
        std::snprintf(count, sizeof count, "%2d", n_mail);
        publish_status(count, "mails", ID_BMP_MAIL, nullptr);
    }
}
