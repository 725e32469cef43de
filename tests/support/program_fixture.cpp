#include "program_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "account/settings_file.h"
#include "core/globals.h"
#include "core/main.h"
#include "core/state.h"
#include "core/status.h"
#include "core/threads.h"
#include "resources.h"

void ProgramTest::SetUp()
{
    pmcore::reset_state();
    reset_globals();
    bind_yotra_resources();
    old_cwd_ = std::filesystem::current_path();
    char name[] = "/tmp/yotra-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    std::filesystem::current_path(folder);
}

void ProgramTest::TearDown()
{
    if (program_.joinable()) {
        // Bring a program that is still running to its end: answer every box, ask it to quit.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
            program_.detach();
        }
    }
    // A probe still on its way must not outlive the test (and the desktop) that started it: wait
    // for its thread itself, not only for its flag, since its last act wakes the desktop.
    headless::Desktop::wait_for([] { return nolp_on == 0; }, std::chrono::seconds(20));
    EXPECT_TRUE(
        headless::Desktop::wait_for([] { return pmcore::live_threads() == 0; }, std::chrono::seconds(20)))
        << "a probe thread is still running";
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    pmcore::reset_state();
}

void ProgramTest::start(std::vector<std::string> arguments)
{
    argv_storage_ = {"yotra"};
    argv_storage_.insert(argv_storage_.end(), arguments.begin(), arguments.end());
    argv_.clear();
    for (auto& a : argv_storage_) {
        argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    program_ = std::thread([this] {
        exit_status_ = yotra_main(static_cast<int>(argv_storage_.size()), argv_.data());
        ended_ = true;
    });
    // Virtual time must not move before the program is there to live through it.
    ASSERT_TRUE(headless::Desktop::wait_for([&] { return desktop.opened() || ended_.load(); }));
}

void ProgramTest::wait_probe_done()
{
    ASSERT_TRUE(headless::Desktop::wait_for([] { return nolp_on == 0; })) << "the probe did not end";
}

void ProgramTest::start_shown(std::vector<std::string> arguments)
{
    start(std::move(arguments));
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(headless::Desktop::wait_for([&] { return desktop.frame() && desktop.frame()->shown; }));
    ASSERT_TRUE(desktop.wait_idle());
}

std::optional<int> ProgramTest::wait_exit(std::chrono::milliseconds limit)
{
    if (!headless::Desktop::wait_for([&] { return ended_.load(); }, limit)) {
        return std::nullopt;
    }
    program_.join();
    return exit_status_.load();
}

void ProgramTest::write_account(int port, const char* user_name, const char* password)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(write_settings_file(kSettingsFile, address, user_name, password), SettingsWrite::written);
}

int ProgramTest::closed_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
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
