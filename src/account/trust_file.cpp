#include "account/trust_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string because(const std::string& path, int error)
{
    return path + ": " + std::generic_category().message(error);
}

} // namespace

bool read_trust_file(const std::string& path, std::string* pem, std::string* error)
{
    // O_NONBLOCK: the open of a FIFO without a writer would wait for one, beyond any watchdog.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = because(path, errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (::fstat(fd, &info) != 0) {
        *error = because(path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > kMaxTrustFile) {
        *error = path + ": too large for a file of authorities (more than 1 MiB)";
    } else {
        // Read to the end, but never beyond the limit: the file may have grown meanwhile.
        std::string bytes;
        char chunk[4096]; // the probe thread has a small stack
        ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *error = because(path, errno);
                ok = false;
                break;
            }
            if (n == 0) {
                break;
            }
            if (bytes.size() + static_cast<std::size_t>(n) > kMaxTrustFile) {
                *error = path + ": too large for a file of authorities (more than 1 MiB)";
                ok = false;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        if (ok) {
            *pem = std::move(bytes);
        }
    }
    ::close(fd);
    return ok;
}
