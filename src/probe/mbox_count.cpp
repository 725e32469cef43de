#include "probe/mbox_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/owner_check.h"
#include "pm/dos.h"

namespace {

using Kind = CheckOutcome::Kind;

// Large enough that a read is cheap next to the scan, small enough for a probe's stack to
// never hold it: it lives on the heap for the one read.
constexpr std::size_t kBuffer = 256 * 1024;

constexpr const char* kRole = "it is the mailbox yotra counts";

// What a file was when it was last counted: a file of the same size and time (to the
// nanosecond) is the same file, as mail programs take it.
struct Seen {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    int unread;
    int messages;
};

std::mutex seen_lock;
std::map<std::string, Seen> seen_files;
std::atomic<int> reads{0};

bool same(const Seen& seen, const struct stat& st)
{
    return seen.device == st.st_dev && seen.inode == st.st_ino && seen.size == st.st_size &&
           seen.modified.tv_sec == st.st_mtim.tv_sec && seen.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool starts_with(const char* text, std::size_t size, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(text, prefix, n) == 0;
}

bool starts_with_nocase(const char* text, std::size_t size, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return size >= n && strncasecmp(text, prefix, n) == 0;
}

CheckOutcome unreadable(const std::string& path, const char* why)
{
    return outcome_of(Kind::unreadable, {}, path + " cannot be read: " + why);
}

} // namespace

void MboxReader::feed(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const auto* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
        const std::size_t part = end == nullptr ? size : static_cast<std::size_t>(end - bytes);
        // Only a line that may begin a message or lies in a header is looked at beyond its first
        // byte, which tells a CRLF's blank line.
        const std::size_t wanted = file_start_ || after_blank_ || in_header_ ? kKept : 1;
        if (kept_ < wanted) {
            const std::size_t take = part < wanted - kept_ ? part : wanted - kept_;
            std::memcpy(start_ + kept_, bytes, take);
            kept_ += take;
        }
        length_ += part;
        if (end == nullptr) {
            return;
        }
        end_line();
        bytes += part + 1;
        size -= part + 1;
    }
}

void MboxReader::finish()
{
    if (length_ > 0) {
        end_line();
    }
    end_message();
}

void MboxReader::end_line()
{
    const std::size_t kept = kept_;
    const bool blank = length_ == 0 || (length_ == 1 && start_[0] == '\r');
    if ((file_start_ || after_blank_) && starts_with(start_, kept, "From ")) {
        end_message();
        in_message_ = true;
        in_header_ = true;
        seen_read_ = false;
        if (messages_ < INT_MAX) {
            ++messages_;
        }
    } else if (in_header_) {
        if (blank) {
            in_header_ = false;
        } else if (starts_with_nocase(start_, kept, "Status:")) {
            for (std::size_t i = 7; i < kept && start_[i] != '\r'; ++i) {
                seen_read_ = seen_read_ || start_[i] == 'R';
            }
        }
    }
    file_start_ = false;
    after_blank_ = blank;
    kept_ = 0;
    length_ = 0;
}

void MboxReader::end_message()
{
    if (in_message_ && !seen_read_ && unread_ < INT_MAX) {
        ++unread_;
    }
    in_message_ = false;
    in_header_ = false;
}

CheckOutcome count_mbox(const std::string& path)
{
    if (std::string distrust = untrusted_path(path, kRole, mail_spool_group()); !distrust.empty()) {
        return outcome_of(Kind::unreadable, {}, std::move(distrust));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // As mail programs take it: no file, no mail.
        if (errno == ENOENT) {
            CheckOutcome none = outcome_of(Kind::counted);
            none.total = 0;
            return none;
        }
        return unreadable(path, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unreadable(path, "it is no plain file");
    }
    // Judged on the descriptor, so that the file read is the file judged.
    if (std::string distrust = untrusted_file(path, st, kRole, mail_spool_group()); !distrust.empty()) {
        ::close(fd);
        return outcome_of(Kind::unreadable, {}, std::move(distrust));
    }
    {
        std::lock_guard lock(seen_lock);
        if (const auto found = seen_files.find(path); found != seen_files.end() && same(found->second, st)) {
            ::close(fd);
            CheckOutcome o = outcome_of(Kind::counted);
            o.count = found->second.unread;
            o.total = found->second.messages;
            return o;
        }
    }
    ++reads;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer(new char[kBuffer]);
    MboxReader reader;
    for (;;) {
        // The watchdog's kill is looked at between two buffers: a huge file ends the check at once.
        if (DosQueryKilled()) {
            ::close(fd);
            CheckOutcome ended = outcome_of(Kind::ended);
            ended.stage = CheckStage::reading;
            return ended;
        }
        const ssize_t n = ::read(fd, buffer.get(), kBuffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unreadable(path, std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        reader.feed(buffer.get(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    reader.finish();
    {
        std::lock_guard lock(seen_lock);
        seen_files[path] =
            Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, reader.unread(), reader.messages()};
    }
    CheckOutcome o = outcome_of(Kind::counted);
    o.count = reader.unread();
    o.total = reader.messages();
    return o;
}

int mbox_reads()
{
    return reads.load();
}

void forget_mbox_counts()
{
    std::lock_guard lock(seen_lock);
    seen_files.clear();
    reads = 0;
}
