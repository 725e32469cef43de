/*
 * Runs yotra_main on a thread of its own and brings the process back to its earlier state
 * afterwards. SetUp counts the descriptors and resets the program's globals before it enters a
 * fresh folder; start launches the thread, and the helpers then move the desktop's virtual clock
 * or poll in real time for the probes. The result comes back through two atomics, exit_status_
 * stored before ended_, so whoever sees ended_ finds the status there. TearDown ends the program
 * first, then waits for the probes, leaves the folder, removes it and compares the descriptors.
 */
#include "program_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "core/globals.h"
#include "core/main.h"
#include "core/status.h"
#include "pmcore/state.h"
#include "probe/push_watcher.h"
#include "resources.h"

pop3::Script answers(int mails)
{
    // The peer reads the two client lines without comparing them. For 3 mails the last reply is
    // "+OK alice has 3 messages (320 octets)"; the octets stay the same for any count.
    return {pop3::send_line("+OK POP3 ready"), pop3::expect_line(), pop3::send_line("+OK"),
            pop3::expect_line(),
            pop3::send_line("+OK alice has " + std::to_string(mails) + " messages (320 octets)")};
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an iterator equal to the end, so
    // the result is an empty map and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

std::string shown()
{
    // One copy serves all three values, so they come from the same moment.
    const StatusCopy s = status_copy();
    return std::string("\"") + s.string1 + "\" / \"" + s.string2 + "\" picture " + std::to_string(s.bit);
}

void ProgramTest::SetUp()
{
    // Counted before anything else here, as the number TearDown and at_rest compare with.
    descriptors_at_start = open_descriptors();
    pmcore::reset_state();
    reset_globals();
    bind_yotra_resources();
    old_cwd_ = std::filesystem::current_path();
    temp_.emplace();
    folder = temp_->path();
    std::filesystem::current_path(folder);
}

void ProgramTest::TearDown()
{
    if (program_.joinable()) {
        // Bring a program that is still running to its end: answer every box, ask it to quit.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Boxes and dialogs run their own loops and may follow one another, so each round answers
        // whatever is open and asks again for the end, for at most 20 seconds of real time.
        while (!ended_ && std::chrono::steady_clock::now() < give_up) {
            desktop.press_ok();
            if (desktop.dialog()) {
                desktop.close_dialog();
            }
            if (auto f = desktop.frame()) {
                WinPostMsg(f->frame, WM_QUIT, nullptr, nullptr);
            }
            desktop.advance(100, std::chrono::milliseconds(200));
        }
        if (ended_) {
            program_.join();
        } else {
            ADD_FAILURE() << "the program did not end";
            // Destroying a std::thread that is still joinable ends the whole process, so a program
            // that hangs is let go after the failure is noted.
            program_.detach();
        }
    }
    // A probe still on its way must not outlive the test (and the desktop) that started it: wait
    // for its thread itself, not only for its flag, since its last act wakes the desktop.
    eventually([] { return nolp_on == 0; }, 20s);
    EXPECT_TRUE(probes_ended(20s));
    // The temporary folder must stop being the current one before it is removed.
    std::filesystem::current_path(old_cwd_);
    temp_.reset();
    pmcore::reset_state();
    EXPECT_TRUE(descriptors_back_to(descriptors_at_start));
}

void ProgramTest::start(std::vector<std::string> arguments)
{
    // argv_ holds pointers into these strings, so all of them are in place before the first
    // pointer is taken. Both are members because the thread goes on reading them after start has
    // returned.
    argv_storage_ = {"yotra"};
    argv_storage_.insert(argv_storage_.end(), arguments.begin(), arguments.end());
    argv_.clear();
    for (auto& a : argv_storage_) {
        argv_.push_back(a.data());
    }
    // The closing null is not counted in argc: with one argument, argc is 2 and argv_ has 3
    // entries.
    argv_.push_back(nullptr);
    program_ = std::thread([this] {
        exit_status_ = yotra_main(static_cast<int>(argv_storage_.size()), argv_.data());
        ended_ = true;
    });
    // Virtual time must not move before the program is there to live through it.
    ASSERT_TRUE(eventually([&] { return desktop.opened() || ended_.load(); }));
}

void ProgramTest::wait_probe_done()
{
    // nolp_on falls just before the probe's last repaint request, so the probe is done once its
    // thread has returned too; a test that went on at nolp_on alone could see that request
    // arrive after its own next step. A push watcher, where the account has one, lives on.
    ASSERT_TRUE(eventually([] {
        // A push watcher runs on as a probe thread, so one thread may remain while the push stage
        // is not off.
        const std::size_t watchers = push_state().stage != PushStage::off ? 1 : 0;
        return nolp_on == 0 && running_probes() <= watchers;
    })) << "the probe did not end";
}

void ProgramTest::start_shown(std::vector<std::string> arguments)
{
    start(std::move(arguments));
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([&] { return desktop.frame() && desktop.frame()->shown; }));
    ASSERT_TRUE(desktop.wait_idle());
}

std::optional<int> ProgramTest::wait_exit(std::chrono::milliseconds limit)
{
    // On a time-out the thread stays joinable, and TearDown brings it to its end.
    if (!eventually([&] { return ended_.load(); }, limit)) {
        return std::nullopt;
    }
    program_.join();
    return exit_status_.load();
}

void ProgramTest::write_account(int port, const char* user_name, const char* password)
{
    ASSERT_EQ(write_settings_file(kSettingsFile, pop3::loopback_address(static_cast<std::uint16_t>(port)),
                                  user_name, password),
              SettingsWrite::written);
}

void ProgramTest::write_imap_account(int port, const char* user_name, const char* password,
                                     const std::string& password_command)
{
    write_account(port, user_name, password);
    AccountRecord account{true, user_name, "127.0.0.1", Security::none, "", Protocol::imap, kDefaultMailbox};
    account.password_command = password_command;
    std::string error;
    ASSERT_TRUE(write_connection_file(kConnectionFile, account, &error)) << error;
}

int ProgramTest::closed_port()
{
    return ntohs(pop3::refusing_address().sin_port);
}

std::string ProgramTest::line1()
{
    return status_copy().string1;
}

std::string ProgramTest::line2()
{
    return status_copy().string2;
}

int ProgramTest::picture()
{
    return status_copy().bit;
}

::testing::AssertionResult ProgramTest::ticks(int n)
{
    // Widened before the multiplication, so a large n does not overflow int; 3 ticks are 3000
    // milliseconds.
    if (!desktop.advance(static_cast<std::uint64_t>(n) * 1000)) {
        return ::testing::AssertionFailure()
               << "the window thread did not come to rest within " << n << " ticks";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramTest::ticks_until_count(int target)
{
    if (nolp_on != 0 || count > target) {
        return ::testing::AssertionFailure()
               << "count " << count << " cannot reach " << target << " without a probe start or a kill";
    }
    // The count grows by one per tick: from 4 to 10 takes 6 ticks, and a count already at the
    // target takes none.
    return ticks(target - count);
}

void ProgramTest::point_account_at(const sockaddr_in& address)
{
    ASSERT_EQ(nolp_on, 0) << "a probe is running";
    // The copy is dropped; the call matters for the status lock it takes.
    status_copy();
    server = address;
}

::testing::AssertionResult ProgramTest::at_rest(int extra_descriptors)
{
    // Probes come first, since one that still runs may hold a socket open.
    if (auto probes = probes_ended(); !probes) {
        return probes;
    }
    return descriptors_back_to(descriptors_at_start + extra_descriptors);
}

void ProgramTest::close_every_box()
{
    // The bound of 20 ends the loop even if a new box opens after each answer.
    for (int i = 0; i < 20 && desktop.top_box(); ++i) {
        desktop.press_ok();
        desktop.wait_idle();
    }
}

void ProgramTest::remember_folder()
{
    remembered_ = folder_contents(folder);
}

::testing::AssertionResult ProgramTest::folder_unchanged() const
{
    const auto now = folder_contents(folder);
    if (now == remembered_) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "the settings folder changed:";
    // This pass finds new and changed files; a file that has gone can only be found from the
    // remembered side, in the second pass.
    for (const auto& [name, bytes] : now) {
        auto it = remembered_.find(name);
        if (it == remembered_.end()) {
            failure << " new " << name;
        } else if (it->second != bytes) {
            failure << " changed " << name;
        }
    }
    for (const auto& [name, bytes] : remembered_) {
        if (now.count(name) == 0) {
            failure << " gone " << name;
        }
    }
    return failure;
}
