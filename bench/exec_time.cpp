// Real and CPU time of whole processes run side by side: each run starts every command once, in
// an order that turns from run to run, so that a change of load or frequency falls on all of
// them alike. Standard input, output and error of the commands are /dev/null; a command that
// exits non-zero is counted, and its times are left out.
//
//   bench_exec_time RUNS LABEL -- COMMAND ARGS... [-- LABEL -- COMMAND ARGS...]...
//
// Prints one line per command: the median of the real time with its 10th and 90th percentile,
// minimum and maximum, the medians of the five fifths of the runs (the drift over the run),
// the median CPU time (user and system, from wait4), and the ratio of its medians to the first
// command's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<char*> argv; // ends with a null pointer
    std::vector<double> real_ms;
    std::vector<double> cpu_ms;
    int failures = 0;
};

double ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// One run of the command; false when it could not start or did not exit with 0.
bool run(Command& c)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "bench_exec_time: %s: %s\n", c.argv[0], std::strerror(error));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return false;
    }
    const double real =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    c.real_ms.push_back(real);
    c.cpu_ms.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: bench_exec_time RUNS LABEL -- COMMAND ARGS... [-- LABEL -- COMMAND ARGS...]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc;) {
        if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) {
            std::fprintf(stderr, "bench_exec_time: expected LABEL -- COMMAND at \"%s\"\n", argv[i]);
            return 2;
        }
        Command c;
        c.label = argv[i];
        i += 2;
        while (i < argc && std::strcmp(argv[i], "--") != 0) {
            c.argv.push_back(argv[i++]);
        }
        c.argv.push_back(nullptr);
        ++i; // the "--" before the next label
        commands.push_back(std::move(c));
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            Command& c = commands[(k + static_cast<std::size_t>(r)) % commands.size()];
            if (!run(c)) {
                ++c.failures;
            }
        }
    }
    const double reference = quantile(commands.front().real_ms, 0.5);
    const double reference_cpu = quantile(commands.front().cpu_ms, 0.5);
    for (const Command& c : commands) {
        std::string fifths;
        const std::size_t n = c.real_ms.size();
        for (std::size_t f = 0; f < 5 && n >= 5; ++f) {
            const std::vector<double> part(c.real_ms.begin() + static_cast<long>(f * n / 5),
                                           c.real_ms.begin() + static_cast<long>((f + 1) * n / 5));
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", f == 0 ? "" : "/", quantile(part, 0.5));
            fifths += one;
        }
        const double median = quantile(c.real_ms, 0.5);
        const double cpu = quantile(c.cpu_ms, 0.5);
        std::printf("%s: real median %.2f ms (p10 %.2f, p90 %.2f, min %.2f, max %.2f; fifths %s), cpu median "
                    "%.2f ms, n=%zu, failed %d; ratio to %s: real %.3f, cpu %.3f\n",
                    c.label.c_str(), median, quantile(c.real_ms, 0.1), quantile(c.real_ms, 0.9),
                    quantile(c.real_ms, 0.0), quantile(c.real_ms, 1.0), fifths.c_str(), cpu, n, c.failures,
                    commands.front().label.c_str(), reference > 0 ? median / reference : 0,
                    reference_cpu > 0 ? cpu / reference_cpu : 0);
    }
    for (const Command& c : commands) {
        if (c.failures != 0) {
            return 1;
        }
    }
    return 0;
}
