// Renders the notifier window in every state of its status vocabulary, as the program's own
// painting code draws it on the headless desktop, to PNG files for review and the README.
//
//   render_status [-c RRGGBB] [-s SCALE] <output folder>
//
// For each state it writes status-<name>.png (1x) and status-<name>@<SCALE>x.png (default
// 4x), and all states one above the other in statuses.png and statuses@<SCALE>x.png. -c sets
// the desktop's window colour (default FFFFFF), which shows in the columns left undrawn.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "headless/headless.h"
#include "nolp.h"
#include "notifier/painting.h"
#include "pm/pm.h"
#include "pm/testing.h"
#include "pmcore/state.h"
#include "png_writer.h"
#include "resources.h"

namespace {

struct State {
    const char* name;
    StatusWords words;
};

// The counts shown, kept for as long as the program runs: the table points into them.
const CountWords kNoMail = count_words(0);
const CountWords kOneMail = count_words(1);
const CountWords kFiveMails = count_words(5);
const CountWords kManyMails = count_words(123);

StatusWords words_of(const CountWords& count)
{
    return {count.line1, count.line2, count.picture};
}

// The status vocabulary: every pair of lines with its picture that the program shows.
const State kStates[] = {
    {"test", kTesting},
    {"net-down", kNetDown},
    {"net-up", kNetUp},
    {"server-refused", kServerRefused},
    {"no-mail", words_of(kNoMail)},
    {"one-mail", words_of(kOneMail)},
    {"5-mails", words_of(kFiveMails)},
    {"123-mails", words_of(kManyMails)},
    {"time-out", kTimeOut},
};

bool pictures_loaded = false;

MRESULT render_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        pictures_loaded = load_pictures(hwnd);
        return MRFROMLONG(0);
    case WM_ERASEBACKGROUND:
        return erase_background(hwnd);
    case WM_PAINT:
        return paint(hwnd);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

void run_messages(HAB hab)
{
    QMSG m;
    while (WinPeekMsg(hab, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        WinDispatchMsg(hab, &m);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: render_status [-c RRGGBB] [-s SCALE] <output folder>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint32_t window_colour = 0xFFFFFF;
    int scale = 4;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-c" || arg == "-s") && i + 1 < argc) {
            const bool colour = arg == "-c";
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, colour ? 16 : 10);
            if (*end != '\0' || value < (colour ? 0 : 1) || value > (colour ? 0xFFFFFF : 32)) {
                return usage();
            }
            if (colour) {
                window_colour = static_cast<std::uint32_t>(value);
            } else {
                scale = static_cast<int>(value);
            }
        } else if (folder.empty() && !arg.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            return usage();
        }
    }
    if (folder.empty()) {
        return usage();
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    headless::Desktop desktop;
    desktop.set_system_window_colour(window_colour);
    bind_yotra_resources();
    reset_globals();
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (hab == 0 || hmq == 0 || !WinRegisterClass(hab, "Render", render_proc, CS_SIZEREDRAW, 0)) {
        std::fprintf(stderr, "render_status: the stand-in could not be started\n");
        return 1;
    }
    ULONG flags = FCF_TASKLIST;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Render", kTitle, 0, NULLHANDLE, 1, &client);
    if (frame == 0 || !pictures_loaded ||
        !WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE | SWP_SHOW)) {
        std::fprintf(stderr, "render_status: the window or its pictures could not be made\n");
        return 1;
    }
    run_messages(hab);

    const int count = static_cast<int>(std::size(kStates));
    pmcore::Raster sheet(110, 42 * count + 4 * (count - 1), 0xFFFFFF);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const State& state = kStates[i];
        // Each state as on a freshly shown window: erased, then repainted.
        set_status(state.words.line1, state.words.line2, state.words.picture);
        desktop.uncover();
        run_messages(hab);
        const pmcore::Raster shown = desktop.screen();
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                sheet.set(x, sheet.height - (42 + 4) * i - shown.height + y, shown.at(x, y));
            }
        }
        const std::string base =
            (std::filesystem::path(folder) / ("status-" + std::string(state.name))).string();
        failures += !write_png(base + ".png", shown, 1);
        failures += !write_png(base + "@" + std::to_string(scale) + "x.png", shown, scale);
    }
    const std::string base = (std::filesystem::path(folder) / "statuses").string();
    failures += !write_png(base + ".png", sheet, 1);
    failures += !write_png(base + "@" + std::to_string(scale) + "x.png", sheet, scale);

    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (failures != 0) {
        std::fprintf(stderr, "render_status: %d files could not be written to %s\n", failures,
                     folder.c_str());
        return 1;
    }
    return 0;
}
