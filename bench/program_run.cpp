// The whole notifier on the headless desktop, whose virtual clock makes the program's waits
// free:
//   start  RUNS   - real time from the start of yotra_main to the first paint handed to the
//                   desktop, over several runs: all of start-up except the 4 s of waits
//   memory CHECKS - resident memory and heap in use after 10, CHECKS / 10 and CHECKS checks
//                   (double clicks), with the descriptors and threads of the process
//
//   bench_program start|memory N PORT   (PORT: a bench peer on 127.0.0.1)
#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "account/settings_file.h"
#include "core/globals.h"
#include "core/main.h"
#include "core/status.h"
#include "headless/headless.h"
#include "pmcore/state.h"
#include "resources.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;

long status_kb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

int entries(const char* folder)
{
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return n;
}

void spin_until(const std::function<bool()>& condition)
{
    const auto give_up = bench::Clock::now() + 20s;
    while (!condition()) {
        if (bench::Clock::now() > give_up) {
            std::fprintf(stderr, "bench_program: gave up waiting\n");
            std::exit(1);
        }
        std::this_thread::yield();
    }
}

// One program on a fresh desktop, in a folder of its own with an account at the peer.
class Program {
  public:
    explicit Program(int port)
    {
        pmcore::reset_state();
        reset_globals();
        bind_yotra_resources();
        char name[] = "/tmp/yotra-bench-XXXXXX";
        folder_ = ::mkdtemp(name);
        std::filesystem::current_path(folder_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        write_settings_file(kSettingsFile, address, "alice", "bench-pw");
        desktop_ = std::make_unique<headless::Desktop>();
    }
    ~Program()
    {
        if (thread_.joinable()) {
            desktop_->close_from_window_list();
            while (!ended_) {
                desktop_->advance(1000, 1s);
            }
            thread_.join();
        }
        desktop_.reset();
        std::filesystem::current_path("/");
        std::filesystem::remove_all(folder_);
    }

    // Starts the program and lets it through its waits; the real time to its first paint.
    double start_to_first_paint()
    {
        const auto start = bench::Clock::now();
        thread_ = std::thread([this] {
            char name[] = "yotra";
            char* argv[] = {name, nullptr};
            yotra_main(1, argv);
            ended_ = true;
        });
        spin_until([&] { return desktop_->opened(); });
        desktop_->advance(2000);
        desktop_->advance(2000);
        spin_until([&] { return desktop_->frame() && desktop_->frame()->presents > 0; });
        return bench::microseconds(bench::Clock::now() - start);
    }

    // One check at once, by double click, run to its end and painted.
    void check()
    {
        // A double click on a running check would wait 2 s of virtual time that nobody moves.
        spin_until([] { return nolp_on == 0; });
        desktop_->wait_idle();
        set_status("bench", "marker", 103);
        desktop_->double_click();
        spin_until([] { return nolp_on == 0 && std::strcmp(status_copy().string2, "mails") == 0; });
        desktop_->wait_idle();
    }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<headless::Desktop> desktop_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

void report_memory(const char* label, int checks, double us_per_check)
{
    const struct mallinfo2 heap = ::mallinfo2();
    std::printf("%s checks=%d rss_kb=%ld heap_in_use_bytes=%zu fds=%d threads=%d us_per_check=%.1f\n", label,
                checks, status_kb("VmRSS:"), heap.uordblks + heap.hblkhd, entries("/proc/self/fd"),
                entries("/proc/self/task"), us_per_check);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_program start|memory N PORT\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int n = std::atoi(argv[2]);
    const int port = std::atoi(argv[3]);
    if (mode == "start") {
        std::vector<double> times;
        for (int i = 0; i < n; ++i) {
            Program program(port);
            times.push_back(program.start_to_first_paint());
        }
        bench::print_times("start_to_first_paint", times);
        return 0;
    }
    Program program(port);
    program.start_to_first_paint();
    int done = 0;
    auto run = [&](int until) {
        const auto start = bench::Clock::now();
        const int from = done;
        for (; done < until; ++done) {
            program.check();
        }
        return bench::microseconds(bench::Clock::now() - start) / std::max(1, until - from);
    };
    // Three points: growth that goes on shows between the last two, not only after the first.
    for (const int checks : {10, n / 10, n}) {
        if (checks > done) {
            report_memory("memory_after", checks, run(checks));
        }
    }
    return 0;
}
