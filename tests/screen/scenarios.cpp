/*
 * Holds the table of user stories with the boxes, status, placement and files each must produce,
 * plus the texts and names that go with it. The rows are built once, on the first call of
 * scenarios, and callers share that one table by reference. Expected texts repeat what the
 * scripted server sends, so a reply and the box or status that quotes it have to change together.
 */
#include "scenarios.h"

#include <cctype>

#include "nolp.h"

namespace screen {
namespace {

Conversation answers(const std::string& reply, bool held = false)
{
    return {Server::Answers, reply, held};
}

// Shared by refused connections and failed reads: the status is the same for both, and only the
// box under -v tells them apart.
const StatusView kNetDown{"Net", "down", ID_BMP_FAULT};

const std::string kRefusedText = "Connect verweigert";
const std::string kReadText = "Fehler beim Socket-Lesen";
// The part after the line break is the server's reply as sent in the no_count rows.
const std::string kNoCountText = "Schrott vom Server (statt # mails):\n+OK Logged in.";
// The second line is the greeting sent in the bad_greeting rows.
const std::string kBadGreetingText = "Kein +OK vom Server, sondern:\n-ERR go away";

// Designated initializers must follow the order in which Scenario declares its fields. A field
// left out keeps its default: no conversations means a refused connection, no status means none is
// expected, settings_written is true and exit_status is 0.
std::vector<Scenario> make_table()
{
    using S = Story;
    std::vector<Scenario> t;

    // --- the outcome of a check, with and without -v: the boxes it leaves (after the
    // repaint that shows the outcome, and once more at the close) and the status's pixels.
    t.push_back({.name = "refused", .story = S::CheckThenClose, .status = kNetDown});
    t.push_back({.name = "refused_verbose",
                 .story = S::CheckThenClose,
                 .args = {"-v"},
                 .status = kNetDown,
                 .shown_boxes = {{kRefusedText}},
                 .end_boxes = {{kRefusedText}}});
    // The connection succeeds here and is closed before any greeting, so the failure comes from
    // the read and not from the connect.
    t.push_back({.name = "read_failure",
                 .story = S::CheckThenClose,
                 .conversations = {{Server::ClosesAtOnce, ""}},
                 .status = kNetDown});
    t.push_back({.name = "read_failure_verbose",
                 .story = S::CheckThenClose,
                 .args = {"-v"},
                 .conversations = {{Server::ClosesAtOnce, ""}},
                 .status = kNetDown,
                 .shown_boxes = {{kReadText}},
                 .end_boxes = {{kReadText}}});
    // The reply starts with +OK but carries no number, so there is no mail count to show.
    t.push_back({.name = "no_count",
                 .story = S::CheckThenClose,
                 .conversations = {answers("+OK Logged in.")},
                 .status = StatusView{"server", "refused", ID_BMP_NEUTRAL}});
    t.push_back({.name = "no_count_verbose",
                 .story = S::CheckThenClose,
                 .args = {"-v"},
                 .conversations = {answers("+OK Logged in.")},
                 .status = StatusView{"server", "refused", ID_BMP_NEUTRAL},
                 .shown_boxes = {{kNoCountText}},
                 .end_boxes = {{kNoCountText}}});
    // The next rows walk through the forms of the count: 0 gives "no", 1 gives "one", 5 gives " 5"
    // with a leading space, and 123 fills three places.
    t.push_back({.name = "no_mail",
                 .story = S::CheckThenClose,
                 .conversations = {answers("+OK alice has 0 messages (0 octets)")},
                 .status = StatusView{"no", "mail", ID_BMP_NOMAIL}});
    t.push_back({.name = "one_mail",
                 .story = S::CheckThenClose,
                 .conversations = {answers("+OK alice has 1 message (320 octets)")},
                 .status = StatusView{"one", "mail", ID_BMP_MAIL}});
    t.push_back({.name = "five_mails",
                 .story = S::CheckThenClose,
                 .conversations = {answers("+OK alice has 5 messages (1600 octets)")},
                 .status = StatusView{" 5", "mails", ID_BMP_MAIL}});
    // A successful count puts up no box even with -v, so both box lists stay empty.
    t.push_back({.name = "five_mails_verbose",
                 .story = S::CheckThenClose,
                 .args = {"-v"},
                 .conversations = {answers("+OK alice has 5 messages (1600 octets)")},
                 .status = StatusView{" 5", "mails", ID_BMP_MAIL}});
    t.push_back({.name = "many_mails",
                 .story = S::CheckThenClose,
                 .conversations = {answers("+OK alice has 123 messages (99999 octets)")},
                 .status = StatusView{"123", "mails", ID_BMP_MAIL}});
    // With -m a server that never speaks still counts as up; the time_out row has the same server
    // without -m and ends in a fault.
    t.push_back({.name = "net_up",
                 .story = S::CheckThenClose,
                 .args = {"-m"},
                 .conversations = {{Server::Silent, ""}},
                 .status = StatusView{"Net", "up", ID_BMP_NEUTRAL}});
    t.push_back({.name = "time_out",
                 .story = S::CheckThenClose,
                 .conversations = {{Server::Silent, ""}},
                 .status = StatusView{"time", "out", ID_BMP_FAULT}});

    // --- a bad greeting: one box from the close, one from the repaint, then the end.
    t.push_back({.name = "bad_greeting",
                 .story = S::ClosesByItself,
                 .conversations = {{Server::Greets, "-ERR go away"}},
                 .end_boxes = {{kBadGreetingText}, {kBadGreetingText}}});
    // The boxes are the same as without -v: this message does not depend on the option.
    t.push_back({.name = "bad_greeting_verbose",
                 .story = S::ClosesByItself,
                 .args = {"-v"},
                 .conversations = {{Server::Greets, "-ERR go away"}},
                 .end_boxes = {{kBadGreetingText}, {kBadGreetingText}}});

    // --- a rejected command line: the usage text, without owner, then the end.
    t.push_back({.name = "rejected_unknown_option",
                 .story = S::RejectedCommandLine,
                 .args = {"-q"},
                 .creation_boxes = {{usage_text(), false}}});
    // 30 is the boundary value, since the usage text demands more than 30.
    t.push_back({.name = "rejected_interval_30",
                 .story = S::RejectedCommandLine,
                 .args = {"-t=30"},
                 .creation_boxes = {{usage_text(), false}}});

    // --- the account dialog at the first start.
    t.push_back({.name = "dialog_accepted",
                 .story = S::AccountDialog,
                 .conversations = {answers("+OK alice has 2 messages (640 octets)")},
                 .dialog = DialogAnswer::Ok,
                 .status = StatusView{" 2", "mails", ID_BMP_MAIL}});
    // Leaving the dialog without Ok must write no settings file, and no check follows, hence
    // neither conversations nor a status.
    t.push_back({.name = "dialog_cancelled",
                 .story = S::AccountDialog,
                 .dialog = DialogAnswer::Cancel,
                 .settings_written = false});
    t.push_back({.name = "dialog_closed",
                 .story = S::AccountDialog,
                 .dialog = DialogAnswer::Close,
                 .settings_written = false});

    // --- placement: the lower-left corner, on the screen or partly off it; never moved.
    t.push_back({.name = "placed_top_right_by_default",
                 .story = S::CheckThenClose,
                 .status = kNetDown,
                 .placement = Placement{kScreenWidth - 110, kScreenHeight - 42}});
    t.push_back({.name = "placed_lower_left",
                 .story = S::CheckThenClose,
                 .args = {"-x=0", "-y=0"},
                 .status = kNetDown,
                 .placement = Placement{0, 0}});
    t.push_back({.name = "placed_by_options",
                 .story = S::CheckThenClose,
                 .args = {"-x=100", "-y=200"},
                 .status = kNetDown,
                 .placement = Placement{100, 200}});
    // The minus sign is dropped, so -50 places the window at x = 50; y is not given and keeps its
    // default of 726.
    t.push_back({.name = "placed_minus_sign_skipped",
                 .story = S::CheckThenClose,
                 .args = {"-x=-50"},
                 .status = kNetDown,
                 .placement = Placement{50, kScreenHeight - 42}});
    // The right edge falls at 1000 + 110 = 1110, 86 pixels beyond the screen, and the position
    // must still be kept as given.
    t.push_back({.name = "placed_partly_off_the_right_edge",
                 .story = S::CheckThenClose,
                 .args = {"-x=1000", "-y=0"},
                 .status = kNetDown,
                 .placement = Placement{1000, 0}});
    // The top edge falls at 740 + 42 = 782, 14 pixels above the screen.
    t.push_back({.name = "placed_partly_off_the_top_edge",
                 .story = S::CheckThenClose,
                 .args = {"-x=300", "-y=740"},
                 .status = kNetDown,
                 .placement = Placement{300, 740}});

    // --- the close from the window list while a box is open still ends the program.
    t.push_back({.name = "close_with_a_box_open",
                 .story = S::CloseWithABoxOpen,
                 .args = {"-v"},
                 .status = kNetDown,
                 .shown_boxes = {{kRefusedText}},
                 .end_boxes = {{kRefusedText}}});

    // --- double clicks: while idle a new check at once; while a check runs none.
    t.push_back({.name = "double_click_idle",
                 .story = S::DoubleClickIdle,
                 .conversations = {answers("+OK alice has 1 message (320 octets)"),
                                   answers("+OK alice has 5 messages (1600 octets)", true)},
                 .status = StatusView{" 5", "mails", ID_BMP_MAIL}});
    // Holding the second conversation keeps its check under way while the double click arrives.
    // The box reports that, and the status comes from the held check once it is let through.
    t.push_back({.name = "double_click_while_checking",
                 .story = S::DoubleClickWhileChecking,
                 .args = {"-v"},
                 .conversations = {answers("+OK alice has 1 message (320 octets)"),
                                   answers("+OK alice has 5 messages (1600 octets)", true)},
                 .status = StatusView{" 5", "mails", ID_BMP_MAIL},
                 .shown_boxes = {{"nolp() noch unterwegs"}}});

    // --- the window destroyed by another client: the program ends in order.
    // With a message pending, the close shows it once more on the way out.
    t.push_back(
        {.name = "destroyed_by_another_client", .story = S::DestroyedByAnotherClient, .status = kNetDown});
    t.push_back({.name = "destroyed_by_another_client_verbose",
                 .story = S::DestroyedByAnotherClient,
                 .args = {"-v"},
                 .status = kNetDown,
                 .shown_boxes = {{kRefusedText}},
                 .end_boxes = {{kRefusedText}}});
    return t;
}

} // namespace

const std::vector<Scenario>& scenarios()
{
    // A function-local static is initialized once, even with several threads calling, and the
    // reference stays valid until the program ends.
    static const std::vector<Scenario> table = make_table();
    return table;
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Scenario.
void PrintTo(const Scenario& s, std::ostream* out)
{
    *out << s.name;
}

// The rows for rejected command lines compare against this text, so its spaces and line breaks
// count as much as its words.
std::string usage_text()
{
    return "Yotra 3.5, 27.3.97, by Ferrowin\n\nSyntax: yotra [-m] [-t=n] [-x=n][-y=n]\n\n"
           "-m: don't look for mail\n-t=n: check all n seconds\n        (default: 600; must be > 30)\n"
           "-x=n: position of lower left\n-y=n  window corner on screen";
}

std::string test_name(const Scenario& s)
{
    std::string out;
    for (const char* p = s.name; *p != '\0'; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold. Each other character becomes one underscore, so "a-b" gives "a_b", and two
        // names that differ only in such characters would collide.
        out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return out;
}

} // namespace screen
