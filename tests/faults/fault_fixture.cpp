/*
 * Counts the threads and descriptors of the process and snapshots the settings folder, then
 * compares later states with those marks. SetUp takes the counts before the base fixture sets
 * anything up, and the later checks poll until the present count has fallen to the mark plus an
 * allowance. The folder check compares with what remember_folder() stored, so that call has to
 * come first; without it the comparison is with an empty folder.
 */
#include "fault_fixture.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fault_test {
namespace {

// Skipping names with a leading dot leaves out "." and "..". A folder that cannot be opened counts
// as 0. For /proc/self/fd the count includes the descriptor opendir() itself holds, which cancels
// out when two counts are compared.
int entries(const char* folder)
{
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                ++n;
            }
        }
        closedir(dir);
    }
    return n;
}

} // namespace

pop3::Script answers(int mails)
{
    return {pop3::send_line("+OK POP3 ready"), pop3::expect_line(), pop3::send_line("+OK"),
            pop3::expect_line(),
            pop3::send_line("+OK alice has " + std::to_string(mails) + " messages (320 octets)")};
}

int open_descriptors()
{
    return entries("/proc/self/fd");
}

int running_threads()
{
    return entries("/proc/self/task");
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error code a missing folder gives an empty map instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is looked at only after a failed check, so a condition that already holds
        // succeeds even with a limit of zero.
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

void FaultTest::SetUp()
{
    // A sanitizer's runtime starts a helper thread of its own with the first thread of the
    // process; let that happen before the count is taken.
    std::thread([] {}).join();
    threads_at_start = running_threads();
    descriptors_at_start = open_descriptors();
    ProgramTest::SetUp();
}

void FaultTest::TearDown()
{
    ProgramTest::TearDown();
    EXPECT_TRUE(threads_back()) << "a probe or peer thread is still running";
}

::testing::AssertionResult FaultTest::ticks(int n)
{
    if (!desktop.advance(static_cast<std::uint64_t>(n) * 1000)) {
        return ::testing::AssertionFailure()
               << "the window thread did not come to rest within " << n << " ticks";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FaultTest::threads_back(int extra_threads)
{
    const int limit = threads_at_start + extra_threads;
    if (!eventually([&] { return running_threads() <= limit; })) {
        return ::testing::AssertionFailure() << running_threads() << " threads run, " << limit << " expected";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FaultTest::descriptors_back(int extra)
{
    const int limit = descriptors_at_start + extra;
    if (!eventually([&] { return open_descriptors() <= limit; })) {
        return ::testing::AssertionFailure()
               << open_descriptors() << " descriptors open, " << limit << " expected";
    }
    return ::testing::AssertionSuccess();
}

void FaultTest::close_every_box()
{
    // The cap of 20 keeps a program that answers each OK with another box from holding the test
    // forever.
    for (int i = 0; i < 20 && desktop.top_box(); ++i) {
        desktop.press_ok();
        desktop.wait_idle();
    }
}

void FaultTest::remember_folder()
{
    remembered_ = folder_contents(folder);
}

::testing::AssertionResult FaultTest::folder_unchanged() const
{
    const auto now = folder_contents(folder);
    if (now == remembered_) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "the settings folder changed:";
    for (const auto& [name, bytes] : now) {
        auto it = remembered_.find(name);
        if (it == remembered_.end()) {
            failure << " new " << name;
        } else if (it->second != bytes) {
            failure << " changed " << name;
        }
    }
    // The first pass cannot see a file that has disappeared, hence this second one; a renamed file
    // shows up as one new and one gone.
    for (const auto& [name, bytes] : remembered_) {
        if (now.count(name) == 0) {
            failure << " gone " << name;
        }
    }
    return failure;
}

} // namespace fault_test
