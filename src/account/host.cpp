#include "account/host.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace {

hostent* system_lookup(const char* name)
{
    return gethostbyname(name);
}

HostLookup lookup_fn = system_lookup;

} // namespace

HostLookup set_host_lookup(HostLookup lookup)
{
    const HostLookup before = lookup_fn;
    lookup_fn = lookup != nullptr ? lookup : system_lookup;
    return before;
}

int parse_host(sockaddr_in* dst, const char* src)
{
    std::memset(dst, 0, sizeof *dst);

    // All bits set is how inet_addr says "not a dotted address"; 255.255.255.255 gives the same
    // and so goes to the lookup as well.
    const in_addr_t dotted = inet_addr(src);
    if (dotted != INADDR_NONE) {
        dst->sin_family = AF_INET;
        dst->sin_addr.s_addr = dotted;
        return 1;
    }

    const hostent* found = lookup_fn(src);
    // sin_addr has room for four bytes: an answer without an IPv4 address counts as not found.
    if (found == nullptr || found->h_length != 4 || found->h_addr_list == nullptr ||
        found->h_addr_list[0] == nullptr)
        return 0;
    dst->sin_family = static_cast<sa_family_t>(found->h_addrtype);
    std::memcpy(&dst->sin_addr, found->h_addr_list[0], 4);
    return 1;
}
