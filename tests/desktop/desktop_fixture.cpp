/*
 * Starts the test program and finds its window for the desktop tests; both helpers report a
 * failure through EXPECT_TRUE and still return.
 */
#include "desktop_fixture.h"

namespace desktop_test {

std::unique_ptr<Child> DesktopTest::start_app(const std::string& mode, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{DESKTOP_APP, mode};
    argv.insert(argv.end(), args.begin(), args.end());
    auto app = std::make_unique<Child>(argv);
    EXPECT_TRUE(app->wait_line("shown")) << app->error_output();
    return app;
}

unsigned long DesktopTest::notifier()
{
    std::optional<unsigned long> id;
    EXPECT_TRUE(eventually([&] {
        // No wait of its own here: eventually repeats the search and the geometry check together.
        id = wait_window(notifier_title, 0ms);
        return id && wm_geometry(*id);
    })) << "the window manager does not list the window; it lists:\n"
        << run({"wmctrl", "-lG"}).out << "windows named so: " << find_windows(notifier_title).size();
    return id.value_or(0);
}

} // namespace desktop_test
