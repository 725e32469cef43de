// The process entry of the notifier on the X11 desktop.
#include <cstdio>

#include "core/command_line.h"
#include "core/main.h"
#include "desktop/desktop.h"
#include "resources.h"

int main(int argc, char** argv)
{
    pmdesktop::Desktop desktop;
    // WinInitialize fails without a display and the program then ends with -1 and no word;
    // tell the user why before it starts.
    if (!desktop.open_display()) {
        const std::string name = pmdesktop::Desktop::display_name();
        if (name.empty()) {
            std::fprintf(stderr, "yotra: cannot start: no X display (DISPLAY is not set)\n");
        } else {
            std::fprintf(stderr, "yotra: cannot start: cannot open the X display \"%s\"\n", name.c_str());
        }
        // The usage box cannot open either: a user on a terminal who asked for help, or gave an
        // option the program does not take, reads the same text here.
        if (!param(argc, argv)) {
            char text[255];
            format_usage(text, sizeof text);
            std::fprintf(stderr, "\n%s\n", text);
        }
        return -1;
    }
    pmcore::install_driver(&desktop);
    bind_yotra_resources();
    const int status = yotra_main(argc, argv);
    pmcore::install_driver(nullptr);
    return status;
}
