// Every status the window shows, in one place: the two lines under the picture, and the picture.
// The checks' outcomes, the watchdog, the start of a check and the picture renderer all take
// their words from here.
#pragma once

#include <cstdio>

#include "nolp.h"

struct StatusWords {
    const char* line1;
    const char* line2;
    int picture;
};

inline constexpr StatusWords kTesting{"Test", "", ID_BMP_NEUTRAL};
inline constexpr StatusWords kNetUp{"Net", "up", ID_BMP_NEUTRAL};
inline constexpr StatusWords kNetDown{"Net", "down", ID_BMP_FAULT};
inline constexpr StatusWords kServerRefused{"server", "refused", ID_BMP_NEUTRAL};
inline constexpr StatusWords kTimeOut{"time", "out", ID_BMP_FAULT};

// The desktop notification's one action, which runs the account's open-command: a word in the
// lower case of the words above.
inline constexpr const char* kOpenWord = "open";

// The words of a count: "no" / "mail", "one" / "mail", or the count over "mails" (two places
// wide, as " 5"). The first line is held in the value itself, so that a copy stays whole.
struct CountWords {
    char line1[15];
    const char* line2;
    int picture;
};
inline CountWords count_words(int n_mail)
{
    CountWords c{};
    if (n_mail == 0) {
        std::snprintf(c.line1, sizeof c.line1, "no");
        c.line2 = "mail";
        c.picture = ID_BMP_NOMAIL;
    } else if (n_mail == 1) {
        std::snprintf(c.line1, sizeof c.line1, "one");
        c.line2 = "mail";
        c.picture = ID_BMP_MAIL;
    } else {
        std::snprintf(c.line1, sizeof c.line1, "%2d", n_mail);
        c.line2 = "mails";
        c.picture = ID_BMP_MAIL;
    }
    return c;
}
