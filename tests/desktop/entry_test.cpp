// The real program's process entry without a desktop: one clear line and status -1.
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"

namespace desktop_test {
namespace {

TEST(Entry, WithoutADisplayTellsWhyAndEndsWithMinusOne)
{
    const std::string yotra = YOTRA_BINARY;
    if (yotra.empty() || access(yotra.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "the yotra program is not built";
    }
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
        char dir[] = "/tmp/yotra_entry_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Child app({"sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", dir, yotra}, {c.display_env});
        EXPECT_EQ(app.wait_exit(), 255) << c.display_env;
        EXPECT_TRUE(app.lines().empty()) << c.display_env;
        EXPECT_EQ(app.error_output(), c.message) << c.display_env;
        EXPECT_EQ(rmdir(dir), 0) << "the program left files behind";
    }
}

} // namespace
} // namespace desktop_test
