// Looking up the server's name for a check, in a way the watchdog can end: the system's lookup
// has no time-out of its own and cannot be interrupted, so it runs on a helper thread of its
// own while the run waits in poll, next to its kill descriptor.
#pragma once

#include <netinet/in.h>

#include <string>

// The lookup itself, replaceable so that tests can make it hang or answer without asking any
// name server. 1 with the first IPv4 address in *address, 0 with the reason in *reason.
using NameLookup = int (*)(const char* name, in_addr* address, std::string* reason);

// Makes lookups ask `lookup` (null: the system's getaddrinfo again); returns the one before.
NameLookup set_name_lookup(NameLookup lookup);

// 1 with the address of name in *address; 0 when it has none (*reason says why); -1 when the
// run was killed while waiting. A dotted IPv4 address is taken as it stands.
int look_up_name(const std::string& name, in_addr* address, std::string* reason);
