#include "core/trust_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/owner_check.h"

namespace {

// What a cafile decides, for the reason why one is refused.
constexpr const char* kTrustRole = "it says which servers are trusted";

// What a file that is not a regular one is, in the user's words.
const char* kind_of(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

std::string cannot_read(const std::string& path, int error)
{
    return path + " cannot be read: " + std::strerror(error);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

bool read_trust_file(const std::string& path, std::string* pem, std::string* error)
{
    pem->clear();
    // Another user who could change the file, or a folder on the way to it, could make this
    // account trust a server of theirs, which then receives the password.
    if (std::string distrust = untrusted_path(path, kTrustRole); !distrust.empty()) {
        *error = std::move(distrust);
        return false;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes; O_NOCTTY
    // keeps a terminal named here from becoming the program's.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int saved = errno;
        // A socket cannot be opened at all; say what it is rather than "no such device".
        struct stat st {};
        if (saved == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            *error = path + " is a socket, not a file of certificates";
        } else {
            *error = cannot_read(path, saved);
        }
        return false;
    }
    // Asked of the descriptor, not the name: the file read is the file judged.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *error = cannot_read(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is " + kind_of(st.st_mode) + ", not a file of certificates";
        return false;
    }
    if (std::string distrust = untrusted_file(path, st, kTrustRole); !distrust.empty()) {
        *error = std::move(distrust);
        return false;
    }
    const std::string too_large = path + " is larger than 1 MiB, not a file of certificates";
    if (static_cast<unsigned long long>(st.st_size) > kMaxTrustFile) {
        *error = too_large;
        return false;
    }

    // The size may change between fstat and the reads: the limit holds for what is read.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = cannot_read(path, errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxTrustFile) {
            *error = too_large;
            return false;
        }
    }
    if (bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        *error = path + " holds no certificate (no -----BEGIN CERTIFICATE-----)";
        return false;
    }
    *pem = std::move(bytes);
    return true;
}
