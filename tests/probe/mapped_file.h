// What a test sees of its own process's memory: whether the TLS module (and GnuTLS with it) is
// loaded or gone, and whether a secret was left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace probe_test {

bool mapped(const std::string& name);

// What a secret is kept xored with in a test, so that the test itself holds no copy of it.
inline constexpr unsigned char kSecretMask = 0x5a;
// Places in the process's writable memory that hold the `size` bytes at `masked`, unmasked.
int copies_in_memory(const unsigned char* masked, std::size_t size);
int copies_in_memory(const std::vector<unsigned char>& masked);
// Whether the search finds a copy of `masked` unmasked that the test plants (and wipes again):
// a search that cannot see the secret proves nothing by finding none.
bool search_finds_a_planted_copy(const std::vector<unsigned char>& masked);

} // namespace probe_test
