#include "probe/mail_count.h"

#include <climits>
#include <cstring>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int mail_count(const char* reply, int* n_mail, const char** digits_end)
{
    const char* at = std::strstr(reply, "has ");
    if (at == nullptr) {
        return 0;
    }
    // Words between "has " and the count are skipped ("has no messages (0 octets)" counts 0);
    // the search ends with the line.
    while (*at != '\0' && !is_digit(*at)) {
        ++at;
    }
    // "has " with no digit behind it states no count, which is no answer we can show as one:
    // the caller treats it like a reply without "has ".
    if (*at == '\0') {
        return 0;
    }
    // A count too big for 32 bits is held at the largest that fits: it still means mail is
    // waiting, and the number stays within the status line.
    long long count = 0;
    for (; is_digit(*at); ++at) {
        count = count * 10 + (*at - '0');
        if (count > INT_MAX) {
            count = INT_MAX;
        }
    }
    *n_mail = static_cast<int>(count);
    if (digits_end != nullptr) {
        *digits_end = at;
    }
    return 1;
}
