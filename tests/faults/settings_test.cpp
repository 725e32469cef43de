// Settings files that are not what the program wrote: damaged ones are used as far as they go
// and never rewritten, and names that are no plain file (a folder, a pipe, an endless device)
// must not stop the start: the program asks for the account as if there were no file, in
// bounded time, and leaves the thing in the folder alone unless it can put a settings file in
// its place. A folder that cannot hold the file is no reason to lose the account entered for
// this run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "account/settings_file.h"
#include "account_entry.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

std::string bytes_of(std::initializer_list<int> values)
{
    std::string s;
    for (const int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

// "alice" / "pw" after the address, scrambled with the mask.
std::string texts()
{
    std::string s;
    const std::string u = kUser;
    const std::string p = "pw";
    for (std::size_t i = 0; i < std::max(u.size(), p.size()); ++i) {
        s += i < u.size() ? static_cast<char>(u[i] ^ kScrambleMask) : '\xFF';
        s += i < p.size() ? static_cast<char>(p[i] ^ kScrambleMask) : '\xFF';
    }
    return s + "\xFF\xFF";
}

struct Damage {
    const char* name;
    std::string file;            // the bytes of yotra33.ini
    std::string line1, line2;    // the status of every check
    std::string verbose_message; // left by the check with -v
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class DamagedFile : public ProgramTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFile, IsUsedAsFarAsItGoesAndNeverRewritten)
{
    const Damage& d = GetParam();
    write_file(kSettingsFile, d.file);
    remember_folder();
    start_shown({"-v"});
    EXPECT_FALSE(desktop.dialog()) << "a file was there: nothing is to be asked";
    EXPECT_EQ(line1(), d.line1);
    EXPECT_EQ(line2(), d.line2);
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, d.verbose_message);
    // The check's repaint may come once more while the first box is open: a box per repaint.
    close_every_box();
    // A second check the same way: nothing of the first is left over to change it.
    const std::size_t shown = desktop.boxes().size();
    desktop.double_click();
    ASSERT_TRUE(desktop.wait_idle());
    ASSERT_TRUE(eventually([&] { return nolp_on == 0 && desktop.boxes().size() > shown; }));
    EXPECT_EQ(line1(), d.line1);
    EXPECT_EQ(desktop.boxes().back().text, d.verbose_message);
    close_every_box();
    desktop.close_from_window_list();
    for (int i = 0; i < 10 && !ended(); ++i) {
        desktop.press_ok();
        desktop.wait_idle(100ms);
    }
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(folder_unchanged());
    EXPECT_TRUE(at_rest());
}

std::vector<Damage> damages()
{
    const std::string loopback_nobody = bytes_of({2, 0, 0, 1, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    return {
        {"empty", "", "Net", "down", "Connect verweigert"},
        {"shorter_than_the_address", bytes_of({2, 0, 0, 1, 127}), "Net", "down", "Connect verweigert"},
        // Family 10 is no IPv4 address: the connection fails at once.
        {"foreign_family", bytes_of({10, 0, 0, 110, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}) + texts(), "Net",
         "down", "Connect verweigert"},
        {"garbage_in_sin_zero", bytes_of({2, 0, 0, 1, 127, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}) + texts(), "Net",
         "down", "Connect verweigert"},
        {"texts_without_end_marker", loopback_nobody + texts().substr(0, 5), "Net", "down",
         "Connect verweigert"},
        {"texts_far_past_the_buffers", loopback_nobody + std::string(100000, '\x9E'), "Net", "down",
         "Connect verweigert"},
        {"only_end_markers", loopback_nobody + std::string(5000, '\xFF'), "Net", "down",
         "Connect verweigert"},
    };
}

INSTANTIATE_TEST_SUITE_P(Each, DamagedFile, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands in the folder under the file's name.
struct Thing {
    const char* name;
    std::function<void()> make;
    bool replaced; // the settings file can take its place
};

void PrintTo(const Thing& t, std::ostream* os)
{
    *os << t.name;
}

class NoPlainFile : public ProgramTest, public ::testing::WithParamInterface<Thing> {
  protected:
    void TearDown() override
    {
        // A program stuck opening the pipe gets a writer that closes at once, so it can end.
        const int fd = ::open(kSettingsFile, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        ProgramTest::TearDown();
    }
};

TEST_P(NoPlainFile, IsTakenAsNoFileAndTheAccountIsAskedFor)
{
    const Thing& t = GetParam();
    pop3::Peer peer(answers(2));
    t.make();
    start();
    ASSERT_TRUE(desktop.wait_dialog(3s))
        << "no dialog: the start got stuck on the settings file or took it for one";
    EXPECT_TRUE(enter_account(desktop, {"127.0.0.1", std::to_string(peer.port()), kUser, kPass}).empty());
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(line1(), " 2") << "the account entered did not serve the check";
    EXPECT_EQ(line2(), "mails");
    desktop.close_from_window_list();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.boxes().empty());

    struct stat st {};
    ASSERT_EQ(::lstat(kSettingsFile, &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), t.replaced) << "mode " << std::oct << st.st_mode;
    if (t.replaced) {
        sockaddr_in stored{};
        char stored_user[kTextSize];
        char stored_pass[kTextSize];
        ASSERT_TRUE(read_settings_file(kSettingsFile, stored, stored_user, stored_pass));
        EXPECT_EQ(ntohs(stored.sin_port), peer.port());
        EXPECT_STREQ(stored_user, kUser);
    }
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Each, NoPlainFile,
    ::testing::Values(Thing{"folder", [] { ::mkdir(kSettingsFile, 0700); }, false},
                      Thing{"pipe", [] { ::mkfifo(kSettingsFile, 0600); }, true},
                      Thing{"endless_device", [] { ::symlink("/dev/zero", kSettingsFile); }, true},
                      Thing{"dangling_link", [] { ::symlink("gone.ini", kSettingsFile); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The current folder is gone: the account cannot be stored, yet the checks of this run use it.
TEST_F(ProgramTest, AnAccountThatCannotBeStoredServesTheRunAndIsAskedForAgain)
{
    pop3::Peer peer(answers(3));
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    start();
    EXPECT_TRUE(enter_account(desktop, {"127.0.0.1", std::to_string(peer.port()), kUser, kPass}).empty());
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(line1(), " 3");
    EXPECT_TRUE(desktop.boxes().empty()) << "a failed write is not reported";
    desktop.close_from_window_list();
    EXPECT_EQ(wait_exit(), 0);
    peer.stop();
}

} // namespace
