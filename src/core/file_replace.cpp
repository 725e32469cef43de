/*
 * Writes the new content to a temporary file, syncs it and renames it over the target, so whoever
 * opens the path finds the old file or the complete new one.
 */
#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part: if 60 of 100 bytes go out, done becomes 60 and the next call
        // offers the remaining 40.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The rename is only durable once the folder itself is on disk; the file is complete either
// way, so a failure here changes nothing for the caller.
void sync_folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A plain name gives ".", "/a" gives "/" and "/a/b" gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool replace_file(const std::string& path, const void* bytes, std::size_t size, mode_t mode)
{
    // Beside the target, since rename cannot cross file systems. mkostemp replaces the X's in
    // place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, static_cast<const unsigned char*>(bytes), size) &&
              ::fsync(fd) == 0;
    int saved = errno;
    // close comes first in the expression so that it runs even after an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    sync_folder_of(path);
    return true;
}
