/*
 * Reads /proc/self/maps to tell whether a named file is mapped into the process and how often
 * given bytes occur in its writable memory. The bytes arrive xored with kSecretMask and are
 * unmasked one at a time while comparing, so the search leaves no plain buffer of its own to find.
 */
#include "mapped_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace probe_test {

bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        // Searching from the first slash keeps the address columns and entries without a path from
        // matching.
        if (path != std::string::npos && line.find(name, path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int copies_in_memory(const unsigned char* masked, std::size_t size)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int copies = 0;
    while (std::getline(maps, line)) {
        unsigned long low = 0;
        unsigned long high = 0;
        char permissions[5] = "";
        // Reading a mapping without read permission would crash the test, so the permissions are
        // checked before any byte is touched.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, permissions) != 3 ||
            std::strncmp(permissions, "rw", 2) != 0 || line.find("[v") != std::string::npos) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(low);
        // The bound keeps the comparison inside the mapping: with 4096 bytes and a size of 6, the
        // last start is 4090.
        for (unsigned long i = 0; i + size <= high - low; ++i) {
            std::size_t k = 0;
            while (k < size && bytes[i + k] == (masked[k] ^ kSecretMask)) {
                ++k;
            }
            copies += k == size ? 1 : 0;
        }
    }
    return copies;
}

int copies_in_memory(const std::vector<unsigned char>& masked)
{
    return copies_in_memory(masked.data(), masked.size());
}

bool search_finds_a_planted_copy(const std::vector<unsigned char>& masked)
{
    std::vector<unsigned char> planted(masked.size());
    for (std::size_t i = 0; i < masked.size(); ++i) {
        planted[i] = masked[i] ^ kSecretMask;
    }
    // The search has to run before the wipe, which in turn keeps this copy out of later counts.
    const bool found = copies_in_memory(masked) >= 1;
    explicit_bzero(planted.data(), planted.size());
    return found;
}

} // namespace probe_test
