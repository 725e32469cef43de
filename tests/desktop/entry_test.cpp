// The real program's process entry without a desktop: one clear line and status -1, and the
// usage text beside it when the command line is one the program rejects. The suite is built
// only with the program (its target depends on it): a program missing here is a fault of the build.
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "temp_folder.h"

namespace desktop_test {
namespace {

TEST(Entry, WithoutADisplayTellsWhyAndEndsWithMinusOne)
{
    const std::string yotra = YOTRA_BINARY;
    ASSERT_EQ(access(yotra.c_str(), X_OK), 0) << "the yotra program is not built: " << yotra;
    struct Case {
        std::string display_env;
        std::string message;
    };
    const Case cases[] = {
        {"DISPLAY=:4711", "yotra: cannot start: cannot open the X display \":4711\"\n"},
        {"DISPLAY=", "yotra: cannot start: no X display (DISPLAY is not set)\n"},
    };
    for (const Case& c : cases) {
        // Run in a scratch folder: the program must stop before it looks for its settings.
        const TempFolder dir;
        Child app({"sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", dir.path().string(), yotra},
                  {c.display_env});
        EXPECT_EQ(app.wait_exit(), 255) << c.display_env;
        EXPECT_TRUE(app.lines().empty()) << c.display_env;
        EXPECT_EQ(app.error_output(), c.message) << c.display_env;
        EXPECT_TRUE(dir.entries().empty()) << "the program left files behind";
    }
}

// The text of the usage box, as a user on a terminal must read it.
constexpr const char* kUsageOnTerminal = "\n"
                                         "Yotra 3.5, 27.3.97, by Ferrowin\n"
                                         "\n"
                                         "Syntax: yotra [-m] [-t=n] [-x=n][-y=n]\n"
                                         "\n"
                                         "-m: don't look for mail\n"
                                         "-t=n: check all n seconds\n"
                                         "        (default: 600; must be > 30)\n"
                                         "-x=n: position of lower left\n"
                                         "-y=n  window corner on screen\n";

TEST(Entry, WithoutADisplayARejectedCommandLineAlsoPrintsTheUsageText)
{
    const std::string yotra = YOTRA_BINARY;
    ASSERT_EQ(access(yotra.c_str(), X_OK), 0) << "the yotra program is not built: " << yotra;
    const std::string no_display = "yotra: cannot start: no X display (DISPLAY is not set)\n";
    struct Case {
        std::vector<std::string> args;
        bool rejected;
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"-q"}, true},
        {{"-t=30"}, true},
        {{"-x=5", "-t=10"}, true},
        {{"-m", "mail"}, true},
        {{"-"}, true},
        {{"-m", "-t=31", "-x=0", "-y=0", "-v"}, false},
        {{"-mx=5"}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        const TempFolder dir;
        std::vector<std::string> argv = {
            "sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.path().string(), yotra};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child app(argv, {"DISPLAY="});
        EXPECT_EQ(app.wait_exit(), 255) << shown;
        EXPECT_TRUE(app.lines().empty()) << shown;
        EXPECT_EQ(app.error_output(), c.rejected ? no_display + kUsageOnTerminal : no_display) << shown;
        EXPECT_TRUE(dir.entries().empty()) << "the program left files behind";
    }
}

TEST(Entry, WithAnUnreachableDisplayARejectedCommandLineAlsoPrintsTheUsageText)
{
    const std::string yotra = YOTRA_BINARY;
    ASSERT_EQ(access(yotra.c_str(), X_OK), 0) << "the yotra program is not built: " << yotra;
    const TempFolder dir;
    Child app({"sh", "-c", "cd \"$1\" && exec \"$2\" --help", "sh", dir.path().string(), yotra},
              {"DISPLAY=:4711"});
    EXPECT_EQ(app.wait_exit(), 255);
    // Built in two steps: GCC 12 takes the one-expression form for an overflow (-Warray-bounds).
    std::string expected = "yotra: cannot start: cannot open the X display \":4711\"\n";
    expected += kUsageOnTerminal;
    EXPECT_EQ(app.error_output(), expected);
    EXPECT_TRUE(dir.entries().empty()) << "the program left files behind";
}

} // namespace
} // namespace desktop_test
