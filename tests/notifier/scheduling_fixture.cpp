/*
 * Scripted POP3 answers, clock steps and leak checks for tests of when checks run. Two kinds of
 * time meet here: ticks move the desktop's virtual clock, while eventually polls in real time for
 * what other threads do. SetUp counts threads and descriptors before the base fixture starts, and
 * TearDown compares with those counts after the base fixture has shut down, so whatever a test
 * leaves behind fails that test.
 */
#include "scheduling_fixture.h"

#include <dirent.h>

#include <string>
#include <thread>

#include "core/globals.h"
#include "core/status.h"

namespace sched_test {
namespace {

// Skips names that begin with a dot, which drops "." and "..". A folder that cannot be opened
// counts as 0.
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

// The count travels in the reply to the second client line, and the script ends there without
// reading a further command.
pop3::Script answers(int mails)
{
    return {pop3::send_line("+OK POP3 ready"), pop3::expect_line(), pop3::send_line("+OK"),
            pop3::expect_line(),
            pop3::send_line("+OK alice has " + std::to_string(mails) + " messages (320 octets)")};
}

pop3::Script answers_slowly(int mails, std::chrono::milliseconds duration)
{
    const std::string greeting = "+OK POP3 ready, take your time\r\n";
    pop3::Script script = answers(mails);
    // Only the greeting is slow. The division drops fractions: 1000 ms over its 32 bytes gives 31
    // ms, and less than 32 ms gives 0.
    script.front() = pop3::send_slowly(greeting, duration / static_cast<int>(greeting.size()));
    return script;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // The condition comes before the deadline, so it is tried at least once even with a limit of
    // zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(100us);
    }
    return true;
}

int open_descriptors()
{
    // The folder's own descriptor while it is read is among them; it is there every time.
    return entries("/proc/self/fd");
}

int running_threads()
{
    return entries("/proc/self/task");
}

void SchedulingTest::SetUp()
{
    // A sanitizer's runtime starts a helper thread of its own with the first thread of the
    // process; let that happen before the count is taken.
    std::thread([] {}).join();
    threads_at_start = running_threads();
    descriptors_at_start = open_descriptors();
    ProgramTest::SetUp();
}

void SchedulingTest::TearDown()
{
    ProgramTest::TearDown();
    // No probe may outlive the desktop it reports to.
    EXPECT_TRUE(threads_back_to(threads_at_start)) << "a probe or peer thread is still running";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_at_start; }))
        << open_descriptors() << " descriptors open, " << descriptors_at_start << " before the test";
}

::testing::AssertionResult SchedulingTest::ticks(int n)
{
    // One tick is 1000 ms, so 31 ticks advance 31000 ms.
    if (!desktop.advance(static_cast<std::uint64_t>(n) * 1000)) {
        return ::testing::AssertionFailure()
               << "the window thread did not come to rest within " << n << " ticks";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SchedulingTest::ticks_until_count(int target)
{
    // The distance is only valid while no check runs and the count has not passed the target: from
    // 3 to 31 it is 28 ticks.
    if (nolp_on != 0 || count > target) {
        return ::testing::AssertionFailure()
               << "count " << count << " cannot reach " << target << " without a probe start or a kill";
    }
    return ticks(target - count);
}

void SchedulingTest::point_account_at(const sockaddr_in& address)
{
    // A failed assertion returns from this function only, with server unchanged; the calling test
    // goes on unless it looks for the failure.
    ASSERT_EQ(nolp_on, 0) << "a probe is running";
    status_copy();
    server = address;
}

::testing::AssertionResult SchedulingTest::threads_back_to(int limit, std::chrono::milliseconds within)
{
    // Fewer threads than the limit also pass, since one counted at the start may have ended since.
    if (!eventually([&] { return running_threads() <= limit; }, within)) {
        return ::testing::AssertionFailure() << running_threads() << " threads run, " << limit << " expected";
    }
    return ::testing::AssertionSuccess();
}

// Both strings and the picture come from a single copy, in the form "time" / "out" picture 102, so
// one comparison covers the whole display.
std::string shown()
{
    const StatusCopy s = status_copy();
    return std::string("\"") + s.string1 + "\" / \"" + s.string2 + "\" picture " + std::to_string(s.bit);
}

} // namespace sched_test
