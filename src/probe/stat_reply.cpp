#include "probe/stat_reply.h"

#include <climits>
#include <cstring>

int stat_count(const char* reply, int* n_mail)
{
    if (std::strncmp(reply, "+OK ", 4) != 0) {
        return 0;
    }
    const char* at = reply + 4;
    // One blank is the standard; a server that pads with more is still understood.
    while (*at == ' ') {
        ++at;
    }
    if (*at < '0' || *at > '9') {
        return 0;
    }
    long long count = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        count = count * 10 + (*at - '0');
        if (count > INT_MAX) {
            count = INT_MAX;
        }
    }
    // The count is a word of its own: "+OK 3x" is no count.
    if (*at != '\0' && *at != ' ') {
        return 0;
    }
    *n_mail = static_cast<int>(count);
    return 1;
}
