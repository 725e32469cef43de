/*
 * Makes a folder of unique name with mkdtemp, removes it in the destructor and lists its entries
 * in a fixed order.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

TempFolder::TempFolder()
{
    std::string name = (std::filesystem::temp_directory_path() / "yotra-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so name holds the real path afterwards.
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = name;
}

TempFolder::~TempFolder()
{
    // Errors go into this code, as an exception leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
