// yotra-demo-peer: a small POP3 peer on 127.0.0.1 for demonstrating and testing yotra. It is
// no mail server: it accepts any user name with any password and keeps no mail.
#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "peer.h"
#include "schedule.h"

namespace {

// Long enough for yotra with -t=31 to check at least once in every phase.
constexpr const char* kDefaultSchedule = "mail=3:30,arrive=6:60,empty:45,refuse:45,silent:45";

// The text is a printf format whose %s is filled from kDefaultSchedule, so the help shows the same
// schedule that main starts with. A percent sign added to the text has to be doubled.
void usage(std::FILE* to)
{
    std::fprintf(
        to,
        "Usage: yotra-demo-peer [OPTIONS] PORT\n"
        "\n"
        "A POP3 peer on 127.0.0.1:PORT for demonstrating and testing yotra (PORT 0: any free\n"
        "port; the log names it). It greets with \"+OK\", answers the user line with \"+OK\" and\n"
        "the password line like \"+OK alice has 3 messages (1200 octets)\".\n"
        "\n"
        "It is NOT a mail server: it accepts ANY user name with ANY password, does not look at\n"
        "the password, and keeps no mail. Use it for demos and tests only.\n"
        "\n"
        "Options:\n"
        "  -s, --schedule LIST      what the peer does over time (default:\n"
        "                           %s)\n"
        "  -q, --quit-after SECONDS end after this many seconds\n"
        "  -h, --help               show this text\n"
        "\n"
        "LIST is a comma-separated list of phases, each PHASE or PHASE:SECONDS:\n"
        "  mail=N       the box holds N messages\n"
        "  empty        the box is emptied (mail=0)\n"
        "  arrive=S     one message more every S seconds, from what the box holds\n"
        "  silent       connections are accepted but never greeted (yotra: \"time\" / \"out\")\n"
        "  refuse       the listener is closed, connections are refused (yotra: \"Net\" / \"down\")\n"
        "A phase with SECONDS ends by itself; one without lasts until SIGUSR1. After the last\n"
        "phase the schedule starts again. Seconds may have a fraction (0.5).\n"
        "\n"
        "Signals: SIGUSR1 moves on to the next phase at once, SIGUSR2 back to the first;\n"
        "SIGINT and SIGTERM end the peer. Every change and every login is logged on standard\n"
        "output; passwords never are.\n",
        kDefaultSchedule);
}

// The digits must fill the whole text. from_chars skips no blanks and takes no sign for an
// unsigned value, so "", "-1", " 110" and "110x" all fail and leave port as it was.
bool parse_port(const char* text, std::uint16_t& port)
{
    const std::string_view s(text);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // value is wider than a port, so 70000 is read in full and turned down here; the cast below
    // would have cut it to 4464.
    if (ec != std::errc{} || end != s.data() + s.size() || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Gives back 2, the exit status for a bad command line, so that main can report and leave in one
// statement. run_peer uses 1 for what goes wrong later.
int fail(const std::string& message)
{
    std::fprintf(stderr, "yotra-demo-peer: %s\nTry 'yotra-demo-peer --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const option long_options[] = {
        {"schedule", required_argument, nullptr, 's'},
        {"quit-after", required_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string schedule_text = kDefaultSchedule;
    demo::PeerOptions options;
    int opt;
    // Keeps getopt_long from printing a message of its own, since fail() reports the error in this
    // program's form.
    opterr = 0;
    while ((opt = getopt_long(argc, argv, "s:q:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 's':
            schedule_text = optarg;
            break;
        case 'q': {
            char* end = nullptr;
            const double seconds = std::strtod(optarg, &end);
            // The number must use up the whole argument: "5s" stops at the s, and "" does not move
            // end at all. Written as !(seconds > 0), the test also turns down NaN, which seconds
            // <= 0 would let through.
            if (end == optarg || *end != '\0' || !(seconds > 0)) {
                return fail(std::string("--quit-after needs a number of seconds, not \"") + optarg + "\"");
            }
            options.quit_after = demo::Seconds(seconds);
            break;
        }
        case 'h':
            usage(stdout);
            return 0;
        default:
            return fail(std::string("unknown option or missing value: ") + argv[optind - 1]);
        }
    }
    // By default getopt_long moves the words that are not options to the end of argv, so PORT may
    // stand before or after the options.
    if (argc - optind != 1) {
        return fail("give one PORT");
    }
    if (!parse_port(argv[optind], options.port)) {
        return fail(std::string("PORT must be a number from 0 to 65535, not \"") + argv[optind] + "\"");
    }

    std::string error;
    // Parsed after the loop, so that the default and a text from -s take the same path. If -s is
    // given more than once, the last one counts.
    auto phases = demo::parse_schedule(schedule_text, error);
    if (!phases) {
        return fail("--schedule: " + error);
    }
    options.phases = std::move(*phases);
    return demo::run_peer(options);
}
