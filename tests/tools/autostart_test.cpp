// yotra-account --autostart / --no-autostart: the login entry it writes must be a valid desktop
// entry that, started the way a desktop starts it (GLib's launcher), runs the yotra of the same
// installation in the account's folder with the options given, whatever characters the paths of
// the folder and of the program hold. Each folder keeps an entry of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "process.h"
#include "required_tool.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An installation in a scratch folder: yotra-account beside a stand-in yotra that records the
// folder it was started in and its arguments, one a line.
class Installation {
  public:
    // `bin`: the folder of the programs, below the scratch folder.
    explicit Installation(const std::string& bin = "bin $dir")
    {
        bin_ = root_.file(bin);
        fs::create_directory(bin_);
        fs::copy_file(YOTRA_ACCOUNT, account());
        std::ofstream(bin_ + "/yotra")
            << "#!/bin/sh\n"
               "{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
            << record() << ".part' && mv '" << record() << ".part' '" << record() << "'\n";
        fs::permissions(bin_ + "/yotra", fs::perms::owner_all);
        fs::create_directory(home());
    }

    std::string account() const { return bin_ + "/yotra-account"; }
    std::string yotra() const { return bin_ + "/yotra"; }
    std::string home() const { return root_.file("home"); }
    std::string config() const { return home() + "/.config"; }
    std::string autostart() const { return config() + "/autostart"; }
    std::string record() const { return root_.file("started"); }
    std::string folder(const std::string& name) const
    {
        const std::string path = root_.file(name);
        fs::create_directories(path);
        return path;
    }

    // yotra-account with HOME (and XDG_CONFIG_HOME when given) pointing into the scratch folder.
    Finished account_in(const std::string& folder, const std::vector<std::string>& args,
                        const std::string& config_home = "") const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + home()};
        if (!config_home.empty()) {
            argv.push_back("XDG_CONFIG_HOME=" + config_home);
        }
        argv.push_back(account());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, folder, "");
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (fs::is_directory(autostart())) {
            for (const auto& e : fs::directory_iterator(autostart())) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts the entry with the desktop's own launcher and returns what the stand-in recorded:
    // its folder, then its arguments.
    std::vector<std::string> launch(const std::string& entry) const
    {
        fs::remove(record());
        const Finished launched = run({"/usr/bin/env", "-u", "DISPLAY", "gio", "launch", entry}, "/", "");
        EXPECT_EQ(launched.status, 0) << launched.err;
        // The launcher does not wait for the program; the record appears whole when it has run.
        eventually([&] { return fs::exists(record()); });
        std::vector<std::string> lines;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    TempFolder root_;
    std::string bin_;
};

std::string validation_problems(const std::string& entry)
{
    const Finished v = run({"/usr/bin/env", "desktop-file-validate", entry}, "/", "");
    return v.status == 0 ? v.out + v.err : "status " + std::to_string(v.status) + ": " + v.out + v.err;
}

struct Folder {
    const char* name; // the test's name for it
    std::string path; // below the scratch folder
    std::vector<std::string> options;
    std::string bin = "bin $dir"; // the folder of the installed programs: a reserved character there too
};

void PrintTo(const Folder& f, std::ostream* os)
{
    *os << f.name;
}

const Folder kFolders[] = {
    {"plain", "mail", {}},
    {"position", "mail", {"-x=0", "-y=0"}},
    {"all_options", "work", {"-m", "-t=45", "-x=12", "-y=700", "-v"}},
    {"space", "my mail", {"-x=100"}},
    {"shell_characters", "a\"b$c`d\\e", {"-y=5"}},
    {"percent", "100% mail", {"-t=31"}},
    {"reserved", "~#x;y&z|(1)<2>*?'", {"-x=1"}},
    {"umlauts", "Post f\xC3\xBCr J\xC3\xB6rg", {"-x=3"}},
    {"trailing_space", "mail ", {}},
    {"option_with_space", "mail", {"-y=1 0% $HOME"}},
    {"backslash_at_the_end", "mail\\", {"-x=7"}},
    // A percent sign in the program's path: GLib's launcher looks the program up before it
    // undoes "%%", so the entry must not name it in the first word.
    {"percent_in_program_path", "mail", {"-x=8"}, "bin 100%"},
    {"every_special_character_in_both", "50% \"q\" b\\s $HOME", {"-y=9"}, "bin 7% \"q\" b\\s $PATH `x`"},
};

class AutostartFolder : public testing::TestWithParam<Folder> {};

TEST_P(AutostartFolder, EntryIsValidAndStartsYotraThereWithTheOptions)
{
    YOTRA_REQUIRE_TOOL(have("desktop-file-validate"), "desktop-file-validate (package desktop-file-utils)");
    YOTRA_REQUIRE_TOOL(have("gio"), "gio (package libglib2.0-bin)");
    const Folder& f = GetParam();
    Installation inst(f.bin);
    const std::string folder = inst.folder(f.path);
    std::vector<std::string> args = {"--autostart"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const Finished wrote = inst.account_in(folder, args);
    ASSERT_EQ(wrote.status, 0) << wrote.err;

    const std::vector<std::string> entries = inst.entries();
    ASSERT_EQ(entries.size(), 1U);
    const std::string entry = inst.autostart() + "/" + entries[0];
    EXPECT_EQ(validation_problems(entry), "");
    struct stat st {};
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U) << "an autostart entry is readable by all, written by its owner";

    std::vector<std::string> expected = {fs::canonical(folder).string()};
    expected.insert(expected.end(), f.options.begin(), f.options.end());
    EXPECT_EQ(inst.launch(entry), expected);
}

INSTANTIATE_TEST_SUITE_P(Folders, AutostartFolder, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<Folder>& info) {
                             return std::string(info.param.name);
                         });

TEST(Autostart, EachFolderHasItsOwnEntryAndItsOwnOptions)
{
    YOTRA_REQUIRE_TOOL(have("gio"), "gio (package libglib2.0-bin)");
    Installation inst;
    const std::string home_account = inst.folder("accounts/home");
    const std::string work_account = inst.folder("accounts/work");
    ASSERT_EQ(inst.account_in(home_account, {"--autostart", "-x=0", "-y=0"}).status, 0);
    ASSERT_EQ(inst.account_in(work_account, {"--autostart", "-x=0", "-y=50"}).status, 0);
    std::vector<std::string> entries = inst.entries();
    ASSERT_EQ(entries.size(), 2U);

    std::vector<std::vector<std::string>> started;
    for (const std::string& e : entries) {
        started.push_back(inst.launch(inst.autostart() + "/" + e));
    }
    std::sort(started.begin(), started.end());
    const std::vector<std::vector<std::string>> expected = {
        {fs::canonical(home_account).string(), "-x=0", "-y=0"},
        {fs::canonical(work_account).string(), "-x=0", "-y=50"},
    };
    EXPECT_EQ(started, expected);

    // Again in the same folder: the entry is replaced, not doubled.
    ASSERT_EQ(inst.account_in(work_account, {"--autostart", "-x=200"}).status, 0);
    EXPECT_EQ(inst.entries(), entries);

    // --no-autostart removes that folder's entry and leaves the other alone.
    const Finished removed = inst.account_in(work_account, {"--no-autostart"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    ASSERT_EQ(inst.entries().size(), 1U);
    EXPECT_EQ(inst.launch(inst.autostart() + "/" + inst.entries()[0]), expected[0]);

    // Removing what is not there is no error, and says so.
    const Finished again = inst.account_in(work_account, {"--no-autostart"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("no login start"), std::string::npos) << again.out;
    EXPECT_EQ(inst.entries().size(), 1U);
}

TEST(Autostart, EntryGoesToTheConfigurationFolderTheBaseDirectoryRulesName)
{
    Installation inst;
    const std::string folder = inst.folder("mail");
    const std::string elsewhere = inst.folder("config elsewhere");
    struct Case {
        const char* what;
        std::string config_home; // empty: XDG_CONFIG_HOME unset
        std::string autostart;
    };
    const Case cases[] = {
        {"unset", "", inst.autostart()},
        {"absolute", elsewhere, elsewhere + "/autostart"},
        {"relative: ignored", "relative/config", inst.autostart()},
    };
    for (const Case& c : cases) {
        const Finished wrote = inst.account_in(folder, {"--autostart"}, c.config_home);
        EXPECT_EQ(wrote.status, 0) << c.what << ": " << wrote.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(c.autostart), fs::directory_iterator()), 1) << c.what;
        EXPECT_EQ(inst.account_in(folder, {"--no-autostart"}, c.config_home).status, 0) << c.what;
        EXPECT_TRUE(fs::is_empty(c.autostart)) << c.what;
    }
    EXPECT_FALSE(fs::exists(folder + "/relative")) << "a relative XDG_CONFIG_HOME must not be used";
}

TEST(Autostart, RefusesWhatWouldNotStartAndWritesNothing)
{
    Installation inst;
    struct Case {
        const char* what;
        std::string folder;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"an option yotra rejects", "mail", {"--autostart", "-q"}, "yotra does not take these options"},
        {"an interval of 30", "mail", {"--autostart", "-t=30"}, "yotra does not take these options"},
        {"a word without a dash", "mail", {"--autostart", "mail"}, "yotra does not take these options"},
        {"a line end in an option",
         "mail",
         {"--autostart", "-m\nExec=evil"},
         "cannot stand in a desktop entry"},
        {"a line end in the folder", "a\nExec=evil", {"--autostart"}, "control character or is not UTF-8"},
        {"a folder that is not UTF-8", "Post f\xFCr", {"--autostart"}, "control character or is not UTF-8"},
        {"no-autostart with options", "mail", {"--no-autostart", "-x=1"}, "Usage: yotra-account"},
    };
    for (const Case& c : cases) {
        const Finished refused = inst.account_in(inst.folder(c.folder), c.args);
        EXPECT_NE(refused.status, 0) << c.what;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.what << ": " << refused.err;
        EXPECT_EQ(inst.entries(), std::vector<std::string>{}) << c.what;
    }
}

TEST(Autostart, SaysWhenTheFolderHasNoAccountYet)
{
    Installation inst;
    const std::string folder = inst.folder("new");
    Finished wrote = inst.account_in(folder, {"--autostart"});
    EXPECT_EQ(wrote.status, 0);
    EXPECT_NE(wrote.err.find("there is no yotra33.ini in this folder yet"), std::string::npos) << wrote.err;

    std::ofstream(folder + "/yotra33.ini") << "x";
    wrote = inst.account_in(folder, {"--autostart"});
    EXPECT_EQ(wrote.status, 0);
    EXPECT_EQ(wrote.err, "");
    EXPECT_NE(wrote.out.find(inst.yotra()), std::string::npos)
        << "names the program it starts: " << wrote.out;
}

} // namespace
} // namespace tools_test
