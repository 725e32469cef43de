// The server's address from the text the user typed: dotted, or a name looked up.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

// Fills dst with the IPv4 address of src (dotted or a name); 1 on success, 0 (dst all zero) if not.
int parse_host(sockaddr_in* dst, const char* src);

// The name lookup behind parse_host, replaceable so that tests can see whether and how it is
// asked without sending a query to any name server.

using HostLookup = hostent* (*)(const char* name);

// Makes parse_host ask `lookup` (null: gethostbyname again); returns the lookup used before.
HostLookup set_host_lookup(HostLookup lookup);
