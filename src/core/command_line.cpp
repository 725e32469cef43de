#include "command_line.h"

#include <cstdio>

#include "core/globals.h"
#include "core/messages.h"

namespace {

// Skips to the first digit behind the option letter and reads the digits there. Too many
// digits wrap around modulo 2^32, as the 32-bit accumulation always did; a position that
// wraps to a negative value then counts as not given.
ULONG number(const char* p)
{
    while (*p != '\0' && (*p < '0' || *p > '9')) {
        ++p;
    }
    ULONG n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10U + static_cast<ULONG>(*p - '0');
        ++p;
    }
    return n;
}

} // namespace

int param(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') {
            return 0;
        }
        switch (a[1]) {
        case 'm':
            mail = 0;
            break;
        case 'v':
            verbose = 1;
            break;
        case 't':
            intervall = number(a + 2);
            if (intervall <= 30) {
                return 0;
            }
            break;
        case 'x':
            x = static_cast<LONG>(number(a + 2));
            break;
        case 'y':
            y = static_cast<LONG>(number(a + 2));
            break;
        default:
            return 0;
        }
    }
    return 1;
}

void format_usage(char* s, std::size_t size)
{
    std::snprintf(
        s, size,
        "%s, by Ferrowin\n\nSyntax: yotra [-m] [-t=n] [-x=n][-y=n]\n\n-m: don't look for mail\n"
        "-t=n: check all n seconds\n        (default: %2d; must be > %2d)\n-x=n: position of lower left\n"
        "-y=n  window corner on screen",
        kTitle, 600, 30);
}

void usage()
{
    char s[255];
    format_usage(s, sizeof s);
    info_msg(s);
}
