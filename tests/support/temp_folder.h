// A fresh folder under the system's temporary folder, removed with everything in it (even
// when a test took its write permission away). It is the user's alone (mode 0700, whatever the
// umask), as the folder of an account must be: yotra refuses one that others may write.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};
