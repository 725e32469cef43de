// Times of repeated runs, summed up the same way by every bench program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// One line: label, then median, mean, 90th percentile and minimum in microseconds, and n.
inline void print_times(const char* label, std::vector<double> us)
{
    if (us.empty()) {
        std::printf("%s n=0\n", label);
        return;
    }
    std::sort(us.begin(), us.end());
    const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    std::printf("%s median_us=%.1f mean_us=%.1f p90_us=%.1f min_us=%.1f n=%zu\n", label, us[us.size() / 2],
                mean, us[us.size() * 9 / 10], us.front(), us.size());
    std::fflush(stdout);
}

} // namespace bench
