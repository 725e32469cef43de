// The name lookup behind parse_host, replaceable so that tests can see whether and how it is
// asked without sending a query to any name server.
#pragma once

#include <netdb.h>

using HostLookup = hostent* (*)(const char* name);

// Makes parse_host ask `lookup` (null: gethostbyname again); returns the lookup used before.
HostLookup set_host_lookup(HostLookup lookup);
