// What a user does with the notifier and what must be seen on the screen, as one table that
// two runners play: the whole program on the headless desktop, and the real yotra binary on an
// X display. Both assert the same outcomes from the same rows, so that the headless desktop
// cannot drift from what X shows.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace screen {

// Both desktops have this screen; placements below are counted on it.
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
inline constexpr const char* kTitle = "Yotra 3.5, 27.3.97";
inline constexpr const char* kDialogTitle = "Yotra 3.3, 30.7.96";
// The account every scenario logs in with (typed into the dialog, or in the settings file).
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "scenario-pw";

// How the POP3 server on 127.0.0.1 behaves on one connection.
enum class Server {
    Refusing,     // nobody listens at the port
    ClosesAtOnce, // accepts and closes before the greeting: the read fails
    Greets,       // greets with `reply` and then waits
    Answers,      // "+OK" to the greeting and the user line, `reply` to the password
    Silent,       // accepts and never sends a byte
};

struct Conversation {
    Server server = Server::Answers;
    std::string reply{};
    // The connection waits at the door until the test lets it through: the check stays
    // under way meanwhile.
    bool held = false;
};

// A status as the window shows it.
struct StatusView {
    std::string line1{};
    std::string line2{}; // empty: the one-line layout
    int picture = 0;
};

struct Box {
    std::string text{};
    bool owned = true; // owned by the notifier; false for boxes shown while it is created
};

// What the user does after the window has come up, and how the run ends.
enum class Story {
    // The first check's outcome is shown; the user answers every box and then closes the
    // window from the window list.
    CheckThenClose,
    // The window closes by itself (a bad greeting); the user only answers the boxes.
    ClosesByItself,
    // The command line is rejected: the usage box while the window is created, then the end.
    RejectedCommandLine,
    // No settings file: the account dialog, answered as `dialog` says.
    AccountDialog,
    // A box is open when the user closes the window from the window list.
    CloseWithABoxOpen,
    // A double click while no check runs: "Test" at once, then the new check's outcome.
    DoubleClickIdle,
    // A double click while a check is held: no second check; then the held check ends.
    DoubleClickWhileChecking,
    // Another client destroys the window.
    DestroyedByAnotherClient,
};

enum class DialogAnswer { NotAsked, Ok, Cancel, Close };

struct Placement {
    int x, y; // lower-left corner, pixels from the lower-left corner of the screen
};

struct Scenario {
    const char* name = ""; // stable: the test's name on both desktops
    Story story = Story::CheckThenClose;
    std::vector<std::string> args{};
    std::vector<Conversation> conversations{}; // connection i plays conversations[i]; none: refused
    DialogAnswer dialog = DialogAnswer::NotAsked;

    // Boxes while the window is being created (usage text), in the order shown.
    std::vector<Box> creation_boxes{};
    // The status after the first check (or after the story's action).
    std::optional<StatusView> status{};
    // Boxes the shown window puts up before the user's last act, in the order shown.
    std::vector<Box> shown_boxes{};
    // Boxes from the user's last act (the close, the double click) to the end.
    std::vector<Box> end_boxes{};
    std::optional<Placement> placement{};
    bool settings_written = true; // the settings file exists at the end
    int exit_status = 0;
};

const std::vector<Scenario>& scenarios();

// GoogleTest names a failing row by this.
void PrintTo(const Scenario& s, std::ostream* out);

// The usage text as the user reads it.
std::string usage_text();

// For test names: letters, digits and underscores only.
std::string test_name(const Scenario& s);

} // namespace screen
