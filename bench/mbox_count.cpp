// The count of an mbox as a check makes it: the first count (the script evicts the file from
// the page cache before it, so that it is read from the disk), then the same file unchanged.
//   bench_mbox_count MBOX [unchanged runs]
#include "probe/mbox_count.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mbox_count MBOX [unchanged runs]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    const auto start = bench::Clock::now();
    const CheckOutcome first = count_mbox(path);
    const double first_us = bench::microseconds(bench::Clock::now() - start);
    if (first.kind != CheckOutcome::Kind::counted) {
        std::fprintf(stderr, "not counted: %s\n", first.reason.c_str());
        return 1;
    }
    std::printf("first_count unread=%d messages=%d ms=%.1f\n", first.count, first.total, first_us / 1000);
    std::vector<double> unchanged;
    for (int i = 0; i < runs; ++i) {
        const auto at = bench::Clock::now();
        const CheckOutcome again = count_mbox(path);
        unchanged.push_back(bench::microseconds(bench::Clock::now() - at));
        if (again.count != first.count) {
            std::fprintf(stderr, "the unchanged file counted %d, not %d\n", again.count, first.count);
            return 1;
        }
    }
    bench::print_times("unchanged", unchanged);
    std::printf("reads=%d (of %d counts)\n", mbox_reads(), runs + 1);
    return 0;
}
