#include "probe/maildir_count.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/owner_check.h"
#include "pm/dos.h"

namespace {

using Kind = CheckOutcome::Kind;

constexpr const char* kRole = "it is the mailbox yotra counts";

// The kill is looked at once per this many names: a folder of a million costs no wait.
constexpr int kNamesBetweenLooks = 1024;

struct Listed {
    bool ended = false;
    std::string error; // empty: listed (a missing folder lists nothing)
    long long unread = 0;
    long long all = 0;
};

void list(const std::string& folder, Listed& into)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno != ENOENT) {
            into.error = folder + " cannot be read: " + std::strerror(errno);
        }
        return;
    }
    int names = 0;
    for (;;) {
        if (++names % kNamesBetweenLooks == 0 && DosQueryKilled()) {
            into.ended = true;
            break;
        }
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                into.error = folder + " cannot be read: " + std::strerror(errno);
            }
            break;
        }
        // ".", "..", and the dot files of mail programs and Maildir++ folders.
        if (entry->d_name[0] == '.' || entry->d_type == DT_DIR) {
            continue;
        }
        ++into.all;
        if (!maildir_seen(entry->d_name)) {
            ++into.unread;
        }
    }
    ::closedir(dir);
}

int clamped(long long n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

} // namespace

bool maildir_seen(const char* name)
{
    // The info begins at the last ":2,"; its flags are letters in ASCII order.
    const char* info = nullptr;
    for (const char* at = name; *at != '\0'; ++at) {
        if (at[0] == ':' && at[1] == '2' && at[2] == ',') {
            info = at + 3;
        }
    }
    return info != nullptr && std::strchr(info, 'S') != nullptr;
}

CheckOutcome count_maildir(const std::string& path, const std::string& folder)
{
    const std::string maildir = folder == kDefaultMailbox ? path : path + "/" + folder;
    // Every folder on the way to new/ and cur/ is judged, the Maildir's own included.
    for (const char* sub : {"/new/.", "/cur/."}) {
        if (std::string distrust = untrusted_path(maildir + sub, kRole); !distrust.empty()) {
            return outcome_of(Kind::unreadable, {}, std::move(distrust));
        }
    }
    struct stat st {};
    if (::stat(maildir.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            CheckOutcome none = outcome_of(Kind::counted);
            none.total = 0;
            return none;
        }
        return outcome_of(Kind::unreadable, {}, maildir + " cannot be read: " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return outcome_of(Kind::unreadable, {}, maildir + " is no folder, so no Maildir");
    }
    Listed listed;
    // A message in new/ has no info by Maildir's rules, but Dovecot marks one read there in place
    // (":2,S") when a client sets the flag before anyone looked at the folder.
    list(maildir + "/new", listed);
    if (listed.error.empty() && !listed.ended) {
        list(maildir + "/cur", listed);
    }
    if (listed.ended) {
        CheckOutcome ended = outcome_of(Kind::ended);
        ended.stage = CheckStage::reading;
        return ended;
    }
    if (!listed.error.empty()) {
        return outcome_of(Kind::unreadable, {}, listed.error);
    }
    CheckOutcome o = outcome_of(Kind::counted);
    o.count = clamped(listed.unread);
    o.total = clamped(listed.all);
    return o;
}
