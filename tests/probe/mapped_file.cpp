#include "mapped_file.h"

#include <fstream>

namespace probe_test {

bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find(name, path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace probe_test
