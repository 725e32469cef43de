// The command line parser on any argument vector.
//
// Input: the arguments after the program name, each ended by a zero byte (a last one without
// it counts too). The parser must agree with the rules worked out here: its result and every
// option it set, also those set before a rejected argument.
#include "core/command_line.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "core/globals.h"

namespace {

struct Options {
    int result = 1;
    int mail = 1;
    int verbose = 0;
    std::uint32_t intervall = 600;
    std::int32_t x = -1;
    std::int32_t y = -1;
};

// The number behind the option letter: the first run of digits anywhere in the rest of the
// argument, modulo 2^32; 0 without a digit.
std::uint32_t model_number(const std::string& rest)
{
    const std::size_t first = rest.find_first_of("0123456789");
    std::uint32_t n = 0;
    for (std::size_t i = first;
         first != std::string::npos && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        n = n * 10u + static_cast<std::uint32_t>(rest[i] - '0');
    }
    return n;
}

Options model(const std::vector<std::string>& arguments)
{
    Options o;
    for (const std::string& a : arguments) {
        if (a.empty() || a[0] != '-' || a.size() < 2) {
            o.result = 0;
            return o;
        }
        const std::string rest = a.substr(2);
        switch (a[1]) {
        case 'm':
            o.mail = 0;
            break;
        case 'v':
            o.verbose = 1;
            break;
        case 't':
            o.intervall = model_number(rest);
            if (o.intervall <= 30) {
                o.result = 0;
                return o;
            }
            break;
        case 'x':
            o.x = static_cast<std::int32_t>(model_number(rest));
            break;
        case 'y':
            o.y = static_cast<std::int32_t>(model_number(rest));
            break;
        default:
            o.result = 0;
            return o;
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) {
        arguments.push_back(current);
    }
    // A real argument vector: the program name first, each argument in an allocation of its
    // exact size so that a read past its end is seen, and a null pointer behind the last.
    std::vector<std::unique_ptr<char[]>> storage;
    auto keep = [&](const std::string& text) {
        storage.push_back(std::make_unique<char[]>(text.size() + 1));
        std::memcpy(storage.back().get(), text.c_str(), text.size() + 1);
    };
    keep("yotra");
    for (const std::string& a : arguments) {
        keep(a);
    }
    std::vector<char*> argv;
    for (auto& s : storage) {
        argv.push_back(s.get());
    }
    argv.push_back(nullptr);

    reset_globals();
    const int result = param(static_cast<int>(storage.size()), argv.data());
    const Options want = model(arguments);
    FUZZ_CHECK(result == want.result, "param gave %d", result);
    FUZZ_CHECK(mail == want.mail && verbose == want.verbose, "-m or -v taken wrongly");
    FUZZ_CHECK(intervall == want.intervall, "interval %lu, the model says %u",
               static_cast<unsigned long>(intervall), want.intervall);
    FUZZ_CHECK(x == want.x && y == want.y, "position %ld,%ld, the model says %d,%d", static_cast<long>(x),
               static_cast<long>(y), want.x, want.y);
    return 0;
}
