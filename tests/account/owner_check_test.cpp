// Who could have changed what steers the password: the account's folder, and a file that the
// connection file names together with every folder that is looked in on the way to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "account/settings_file.h"
#include "core/owner_check.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Builds real files, folders and links with chosen modes in a temporary folder and compares the
// complaint about them, where an empty string means there is none. The account folder is judged
// through the current folder, so those tests step into it first; other paths are handed over by
// name along with a text on what the file is for. Each path case makes its tree and its expected
// message together, because the message holds names known only once the temporary folder exists.
// Cases of foreign ownership need root, since they give files away.
constexpr const char* kRole = "it decides things";

// The current folder for one scope, and back.
class InFolder {
  public:
    // The initialiser saves the old folder before the body leaves it. If the new folder cannot be
    // entered, the constructor throws and the current folder stays as it was.
    explicit InFolder(const std::string& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    // Declare an InFolder after the TempFolder it enters: locals are destroyed in reverse order,
    // so the process is out of the folder before the folder goes.
    ~InFolder() { fs::current_path(old_); }
    // A copy would go back a second time, at a moment nobody chose.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path old_;
};

// A folder made with exactly this mode, whatever the umask.
std::string folder_with_mode(const std::string& path, mode_t mode)
{
    // An existing folder is no error here, so a loop can call this again on the same path to give
    // it another mode.
    fs::create_directory(path);
    // The mode mkdir gets is cut by the umask, while chmod sets the bits as given, the sticky bit
    // included.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

std::string file_with_mode(const std::string& path, mode_t mode)
{
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode changes.
    std::ofstream(path) << "content\n";
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

std::string writable_folder(const std::string& folder)
{
    // The whole message is compared, so a change of wording in the check must be made here as
    // well.
    return "Other users may write in the folder " + folder +
           ", which holds the account (yotra33.ini): they could change where the password goes. chmod go-w " +
           folder;
}

TEST(AccountFolder, IsRefusedWhenOthersMayChangeWhatItHolds)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool refused;
    };
    // What counts is write permission for group or others, 0022: 0775 has 0020 and 0703 has 0002,
    // so both are refused, while 0755 has neither. The sticky bit lifts the refusal even for
    // 01777.
    const Case cases[] = {
        {"owner only", 0700, false},
        {"readable by all", 0755, false},
        {"writable by the group", 0775, true},
        {"writable by all", 0777, true},
        {"writable by others alone", 0703, true},
        // As /tmp: others may add entries, but neither remove nor rename those of the user.
        {"writable by all with the sticky bit", 01777, false},
        {"writable by the group with the sticky bit", 01770, false},
    };
    TempFolder base;
    // The current folder is reported with links resolved, so the expected text must start from the
    // resolved name too.
    const std::string root = fs::canonical(base.path()).string();
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting from 1 gives each case a folder of its own, free of the mode the case before it
        // set.
        const std::string folder = folder_with_mode(root + "/" + std::to_string(++number), c.mode);
        const InFolder in(folder);
        EXPECT_EQ(untrusted_account_folder(kSettingsFile), c.refused ? writable_folder(folder) : "");
    }
}

TEST(AccountFolder, OfAnotherUserIsRefused)
{
    // Giving a folder away takes root: CI runs as root, a developer's machine may not.
    YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a folder to another user");
    TempFolder base;
    const std::string folder = fs::canonical(base.path()).string() + "/theirs";
    // Neither mode lets group or others write, so the owner alone can be the reason. The second
    // round reuses the folder already given away, which root may still change.
    for (const mode_t mode : {mode_t{0755}, mode_t{0700}}) {
        folder_with_mode(folder, mode);
        // A group of -1 leaves the group as it is, so nothing but the owner differs.
        ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        const InFolder in(folder);
        // Searching backwards from position 0 can match only at the very start, which makes the
        // next check a test for a prefix.
        const std::string message = untrusted_account_folder(kSettingsFile);
        // The owner's name, where the system knows one, follows the number.
        EXPECT_EQ(message.rfind("The folder " + folder +
                                    ", which holds the account (yotra33.ini), belongs to user 65534",
                                0),
                  0u)
            << message;
        // The second half is searched for anywhere, because a name of unknown length may stand
        // between the number and this text.
        EXPECT_NE(message.find(
                      ", not to you: that user could change where the password goes. Keep the account in a "
                      "folder of your own."),
                  std::string::npos)
            << message;
    }
}

// One tree to judge. The tree is made by a function rather than stored, since its paths depend on
// the temporary folder of the running test.
struct PathCase {
    const char* name;
    // Makes what the case needs under the folder d (its real name) and returns the name to
    // check and the reason expected for it (empty: trusted).
    std::function<std::pair<std::string, std::string>(const std::string& d)> make;
};

// GoogleTest finds this by argument type and prints the name in its reports; without it, it would
// dump the bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// The two names differ for a link: the message starts with the name that was given, while the
// chmod advice must name the real file.
std::string writable_file(const std::string& named, const std::string& file)
{
    return named + " is writable by other users, and " + kRole + ": chmod go-w " + file;
}

// The path stays as the caller wrote it, even when relative, but the folder is given by its real
// name.
std::string open_folder(const std::string& path, const std::string& folder)
{
    return path + " lies under the folder " + folder + ", which other users may write, and " + kRole +
           ": chmod go-w " + folder;
}

const PathCase kPaths[] = {
    {"own file",
     [](const std::string& d) {
         return std::pair{file_with_mode(d + "/f", 0644), std::string()};
     }},
    {"file writable by the group",
     [](const std::string& d) {
         const std::string f = file_with_mode(d + "/f", 0664);
         return std::pair{f, writable_file(f, f)};
     }},
    {"file writable by others",
     [](const std::string& d) {
         const std::string f = file_with_mode(d + "/f", 0602);
         return std::pair{f, writable_file(f, f)};
     }},
    {"folder writable by all",
     [](const std::string& d) {
         const std::string open = folder_with_mode(d + "/open", 0777);
         const std::string f = file_with_mode(open + "/f", 0644);
         return std::pair{f, open_folder(f, open)};
     }},
    {"folder further up writable by the group",
     [](const std::string& d) {
         // The inner folder is closed, yet whoever may write in the outer one can rename it and
         // put another in its place. One good folder next to the file is therefore not enough.
         const std::string open = folder_with_mode(d + "/open", 0770);
         folder_with_mode(open + "/inner", 0700);
         const std::string f = file_with_mode(open + "/inner/f", 0644);
         return std::pair{f, open_folder(f, open)};
     }},
    {"sticky folder writable by all",
     [](const std::string& d) {
         // The sticky bit keeps other users from removing or renaming the file, so write
         // permission for all does no harm here.
         const std::string sticky = folder_with_mode(d + "/sticky", 01777);
         return std::pair{file_with_mode(sticky + "/f", 0644), std::string()};
     }},
    // Another user could point the link elsewhere: the folder of the link counts too.
    {"link in an open folder to a good file",
     [](const std::string& d) {
         const std::string f = file_with_mode(d + "/f", 0644);
         const std::string open = folder_with_mode(d + "/open", 0777);
         fs::create_symlink(f, open + "/link");
         return std::pair{open + "/link", open_folder(open + "/link", open)};
     }},
    {"good link to a file in an open folder",
     [](const std::string& d) {
         // The link and its folder are good, so this is found only by following the link and
         // judging the folders of its target.
         const std::string open = folder_with_mode(d + "/open", 0777);
         file_with_mode(open + "/f", 0644);
         fs::create_symlink(open + "/f", d + "/link");
         return std::pair{d + "/link", open_folder(d + "/link", open)};
     }},
    {"good link to a writable file",
     [](const std::string& d) {
         const std::string f = file_with_mode(d + "/f", 0666);
         fs::create_symlink(f, d + "/link");
         // For a link the message gives the target in brackets after the name, and chmod is
         // advised for the target.
         return std::pair{d + "/link", writable_file(d + "/link (" + f + ")", f)};
     }},
    {"relative link out of a good folder to a good file",
     [](const std::string& d) {
         file_with_mode(d + "/f", 0644);
         folder_with_mode(d + "/sub", 0755);
         // A relative target counts from the folder of the link, not from the current folder:
         // d/sub/../f is d/f.
         fs::create_symlink("../f", d + "/sub/link");
         return std::pair{d + "/sub/link", std::string()};
     }},
    {"relative link into an open folder",
     [](const std::string& d) {
         const std::string open = folder_with_mode(d + "/open", 0777);
         file_with_mode(open + "/f", 0644);
         folder_with_mode(d + "/sub", 0755);
         // The folder is expected as d/open, not as d/sub/../open, so the dots must be resolved
         // before the message is built.
         fs::create_symlink("../open/f", d + "/sub/link");
         return std::pair{d + "/sub/link", open_folder(d + "/sub/link", open)};
     }},
    {"missing file: its reader says so",
     [](const std::string& d) {
         return std::pair{d + "/none", std::string()};
     }},
    {"a folder, no file: its reader says so",
     [](const std::string& d) {
         return std::pair{d, std::string()};
     }},
    {"a program of the system",
     [](const std::string&) {
         // A file that belongs to root passes as well, whoever runs the test.
         return std::pair{std::string("/bin/sh"), std::string()};
     }},
};

// The parameterised cases run as OwnerCheck/UntrustedPath, so the plain tests below can share the
// suite name.
class UntrustedPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UntrustedPath, JudgesTheFileAndEveryFolderOnTheWay)
{
    TempFolder folder;
    const std::string d = fs::canonical(folder.path()).string();
    // The tree has to exist before the check runs, so the case is made first and its two results
    // are unpacked here.
    const auto [path, reason] = GetParam().make(d);
    EXPECT_EQ(untrusted_path(path, kRole), reason);
}

// Test names may hold only letters, digits and underscores: "own file" becomes "own_file". Two
// case names must not become equal this way, as duplicates are rejected.
INSTANTIATE_TEST_SUITE_P(OwnerCheck, UntrustedPath, ::testing::ValuesIn(kPaths), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast matters because isalnum is undefined for a negative char.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

// A relative name is judged from the current folder on, the folders above it too.
TEST(UntrustedPath, ARelativeNameIsJudgedFromTheCurrentFolder)
{
    TempFolder folder;
    const std::string d = fs::canonical(folder.path()).string();
    const std::string open = folder_with_mode(d + "/open", 0777);
    const std::string inner = folder_with_mode(open + "/inner", 0700);
    file_with_mode(inner + "/f", 0644);
    file_with_mode(d + "/good", 0644);
    const InFolder in(inner);
    EXPECT_EQ(untrusted_path("f", kRole), open_folder("f", open));
    // The name leads out to d/good, yet the way starts in open/inner, below a folder that others
    // may write, and so it is refused.
    EXPECT_EQ(untrusted_path("../../good", kRole), open_folder("../../good", open));
    // From d the same file passes, so the refusal above came from the starting folder and not from
    // the file. This object goes first at the end, then the outer one restores the original
    // folder.
    const InFolder back(d);
    EXPECT_EQ(untrusted_path("good", kRole), "");
}

TEST(UntrustedPath, AFileOrFolderOfAnotherUserIsRefused)
{
    // Giving a file away takes root: CI runs as root, a developer's machine may not.
    YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
    TempFolder folder;
    const std::string d = fs::canonical(folder.path()).string();
    const std::string f = file_with_mode(d + "/f", 0644);
    ASSERT_EQ(::chown(f.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    std::string reason = untrusted_path(f, kRole);
    EXPECT_EQ(reason.rfind(f + " belongs to user 65534", 0), 0u) << reason;
    EXPECT_NE(reason.find(", not to you or root, and it decides things: use a copy of your own"),
              std::string::npos)
        << reason;

    const std::string theirs = folder_with_mode(d + "/theirs", 0755);
    // The file stays with the running user and only its folder is given away next, so the folder's
    // owner must be the reason.
    const std::string g = file_with_mode(theirs + "/g", 0644);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    reason = untrusted_path(g, kRole);
    EXPECT_EQ(reason.rfind(g + " lies under the folder " + theirs + ", which belongs to user 65534", 0), 0u)
        << reason;
    EXPECT_NE(reason.find(", not to you or root, and it decides things: keep it in a folder of your own"),
              std::string::npos)
        << reason;
}

} // namespace
