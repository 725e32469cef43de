// yotra-account HOST PORT USER: stores an account in "yotra33.ini" in the current folder, the
// file yotra reads at its start, for set-ups without the dialog (scripts, the demo, a machine
// reached over ssh). The file is written by the program's own settings code, so it is exactly
// what the dialog would have left. The password comes from standard input, never from the
// command line, where every user of the machine could read it in the process list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "account/connection_step.h"
#include "account/host.h"
#include "account/settings_file.h"
#include "account_check.h"
#include "account_connection.h"
#include "autostart.h"
#include "core/owner_check.h"
#include "probe/secret_command.h"

namespace {

// Room for a password the file can hold (79 bytes) and enough beyond to tell that one is longer.
constexpr std::size_t kPasswordBuffer = 256;

// Global because the signal handler can reach it no other way. read_password fills it before
// installing the handler, so a restore never applies an unset state.
termios saved_terminal{};
// Tells the handler whether there is anything to put back: set once echo is off, cleared after the
// normal restore. volatile sig_atomic_t is the type a handler may read while the main flow writes
// it.
volatile sig_atomic_t terminal_changed = 0;

// The stream goes with the exit status: stdout and 0 when help was asked for, stderr and 2 when
// the words left on the command line do not fit.
void usage(std::FILE* to)
{
    std::fprintf(to, "Usage: yotra-account HOST PORT USER\n"
                     "       yotra-account --tls | --starttls | --plain [--cafile FILE] HOST PORT USER\n"
                     "       yotra-account --imap --tls | --starttls | --plain [--cafile FILE]\n"
                     "                     [--mailbox NAME] [--no-push] HOST PORT USER\n"
                     "       yotra-account --tls | --starttls | --plain [--imap] ... --password-command CMD\n"
                     "                     [--auth xoauth2 | oauthbearer] HOST PORT USER\n"
                     "       yotra-account --maildir [PATH] [--mailbox .FOLDER]\n"
                     "       yotra-account --mbox [PATH]\n"
                     "       yotra-account MODE ... --notify [--open-command CMD] ...\n"
                     "       yotra-account --check\n"
                     "       yotra-account --autostart [-m] [-t=n] [-x=n] [-y=n] [-v]\n"
                     "       yotra-account --no-autostart\n"
                     "\n"
                     "Stores a POP3 account in \"yotra33.ini\" in the current folder, where yotra looks\n"
                     "for it when it starts there; an existing file is replaced. HOST is a name or a\n"
                     "dotted IPv4 address and is resolved now: the file keeps the address. The password\n"
                     "is read from standard input (one line), or asked for without echo on a terminal.\n"
                     "The file is readable and writable by its owner only.\n"
                     "\n"
                     "Today's servers (the account then has \"yotra-connection.conf\" beside it, else any\n"
                     "such file of an earlier account is removed):\n"
                     "  --tls          POP3 over TLS, usually on port 995\n"
                     "  --starttls     POP3 that turns to TLS with STLS, usually on port 110\n"
                     "  --plain        no TLS, for a server on this machine or behind a tunnel\n"
                     "  --cafile FILE  trust the authorities in FILE too (besides the system's)\n"
                     "  --imap         speak IMAP and count the unread messages, with one of the three\n"
                     "                 above: --tls usually on port 993, --starttls on port 143\n"
                     "  --mailbox NAME with --imap: the mailbox to count (default INBOX)\n"
                     "  --no-push      with --imap: no second connection in IDLE; new mail shows at\n"
                     "                 the interval's checks only\n"
                     "  --password-command CMD\n"
                     "                 run CMD at each check and take the first line it prints as the\n"
                     "                 password (e.g. secret-tool lookup service yotra user alice);\n"
                     "                 no password is asked for nor kept in yotra33.ini\n"
                     "  --auth xoauth2 | oauthbearer\n"
                     "                 with --password-command: CMD prints an OAuth2 access token, sent\n"
                     "                 with SASL XOAUTH2 (Gmail, Outlook.com) or OAUTHBEARER\n"
                     "With any of these yotra logs in once per check and counts with STAT (POP3: every\n"
                     "message kept) or STATUS (IMAP: the unread ones); the server's certificate is\n"
                     "always verified against the system's trust store and HOST.\n"
                     "\n"
                     "A mailbox on this machine (no server, no password; the account is the user's own):\n"
                     "  --maildir PATH count the unread mail of the Maildir PATH (new/, and cur/ without\n"
                     "                 the S flag); --mailbox .FOLDER counts a Maildir++ folder in it\n"
                     "  --mbox PATH    count the mail of the mbox file PATH whose Status has no R\n"
                     "Without PATH, $MAIL, else /var/mail/$USER.\n"
                     "\n"
                     "A desktop notification, with any of the modes above:\n"
                     "  --notify       when the count rises, a notification says how many (the next\n"
                     "                 rise replaces it, a fall closes it); nothing of the messages\n"
                     "  --open-command CMD\n"
                     "                 with --notify: clicking the notification runs CMD (no shell)\n"
                     "\n"
                     "--check logs in once with the account in the current folder and says what came\n"
                     "of it; the exit status is 0 when the count was read.\n"
                     "\n"
                     "--autostart makes yotra start in the current folder at every login, with the\n"
                     "options given (an XDG autostart entry, one per folder); --no-autostart removes\n"
                     "that entry again.\n");
}

// Returns 1 so that callers can write `return fail(...)`. For a wrong command line main drops that
// value and returns 2 instead.
int fail(const std::string& message)
{
    std::fprintf(stderr, "yotra-account: %s\n", message.c_str());
    return 1;
}

// A signal while echo is off must not leave the user's terminal without echo.
void restore_terminal_and_die(int signo)
{
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    }
    // With the default action back, the raised signal ends the process as that signal would have,
    // so a calling shell sees a death by signal and not an ordinary exit. The signal is blocked
    // while its own handler runs and takes effect when the handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
}

// The whole text has to be the number: "995x" fails because the parse stops at the x, and " 995"
// or "+995" because from_chars skips neither blanks nor a plus sign. "0", "-5" and "65536" parse
// but fall outside the range. After false, port may still have been changed, so it must not be
// used.
bool parse_port(std::string_view text, int& port)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc{} && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// Reads one line into `password` (without its line end). False at an end of input before any
// byte, or at a line longer than the buffer.
bool read_line(char (&password)[kPasswordBuffer], std::size_t& length)
{
    length = 0;
    bool any = false;
    while (true) {
        char c;
        // Read byte by byte, past stdio, so that nothing after the line end is consumed and no
        // stdio buffer keeps a copy of the password.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end of input closes the line as a line end does: "abc" without a newline still gives
        // length 3 and true. A read error is treated the same way.
        if (n <= 0) {
            break;
        }
        // Set for the line end too, so an empty line is an empty password (true, length 0), unlike
        // an input that ends at once.
        any = true;
        if (c == '\n') {
            break;
        }
        // One place stays free for the terminating zero: 255 bytes fit, and a 256th that is no
        // line end returns true with length 256, the value main tests for. No terminator is
        // written on this path, so the length has to be looked at before the text.
        if (length + 1 >= kPasswordBuffer) {
            length = kPasswordBuffer; // too long; the caller says so
            return true;
        }
        password[length++] = c;
    }
    // A file with CR LF line ends would otherwise add an invisible byte to the password: "abc\r\n"
    // gives length 3. One CR is dropped, no more.
    if (length > 0 && password[length - 1] == '\r') {
        --length;
    }
    password[length < kPasswordBuffer ? length : kPasswordBuffer - 1] = '\0';
    return any;
}

// Two failures kept apart because main advises differently: `none` is an input without a single
// byte, `echo_stays_on` a terminal whose settings could not be read or changed, found before
// anything is typed.
enum class PasswordRead { read, none, echo_stays_on };

// Takes the password from a pipe or file silently, or prompts on a terminal with echo off. The
// order on a terminal matters: save the settings, install the handlers, turn echo off, and only
// then prompt, so that an interrupt at the prompt finds everything it needs to restore.
PasswordRead read_password(const char* user, const char* host, char (&password)[kPasswordBuffer],
                           std::size_t& length)
{
    if (!isatty(STDIN_FILENO)) {
        return read_line(password, length) ? PasswordRead::read : PasswordRead::none;
    }

    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        return PasswordRead::echo_stays_on;
    }
    // These handlers stay installed after the prompt. With terminal_changed back at 0 they leave
    // the terminal alone and just let the signal end the process.
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signo, &action, nullptr);
    }
    // Stopped and continued, the shell would hand the terminal back with echo on while the
    // password is still being typed: no stopping at the prompt.
    for (const int signo : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(signo, SIG_IGN);
    }
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off the user's Enter would not show either, and the next message would land on the
    // prompt's line. ECHONL echoes just that line end.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also throws away what was typed before the prompt, which was echoed and is not
    // meant as the password.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        return PasswordRead::echo_stays_on;
    }
    terminal_changed = 1;
    // The prompt goes to stderr, so stdout carries just the report even when it is redirected.
    std::fprintf(stderr, "Password for %s at %s: ", user, host);
    std::fflush(stderr);
    const bool got = read_line(password, length);
    // Restored whether or not a line came, and before the flag is cleared: a signal between the
    // two calls restores a second time, which does no harm.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    terminal_changed = 0;
    return got ? PasswordRead::read : PasswordRead::none;
}

// A mailbox on this machine: yotra33.ini names the user with no password, and its address is
// this machine's loopback with no port, where a program that knows no connection file finds no
// server rather than someone else's.
int store_local_account(const ConnectionChoice& choice)
{
    // The effective user's name, taken from the user database and not from $USER, which the caller
    // can set to anything.
    const passwd* me = ::getpwuid(::geteuid());
    if (me == nullptr || me->pw_name == nullptr || *me->pw_name == '\0') {
        return fail("the user running this has no name in the user database");
    }
    const std::string user = me->pw_name;
    if (!settings_text_storable(user.c_str())) {
        return fail("the user name cannot be stored: it is longer than 79 bytes or holds the byte 0xFF");
    }
    std::string error;
    // The host is empty because there is no server. Asked before the first write, so a refused
    // choice leaves the files of an earlier account as they are.
    if (!connection_choice_storable(choice, "", user.c_str(), &error)) {
        return fail(error);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = port_field(0);
    // Cleared first and copied right after the call: a failure that sets no errno then reads as
    // "unknown error" instead of repeating some older error, and later calls cannot overwrite the
    // value.
    errno = 0;
    const SettingsWrite result = write_settings_file(kSettingsFile, server, user.c_str(), "");
    const int write_error = errno;
    if (result != SettingsWrite::written) {
        return fail(std::string("cannot write yotra33.ini in the current folder: ") +
                    (write_error != 0 ? std::strerror(write_error) : "unknown error"));
    }
    // Comes after yotra33.ini is written, so a failure here returns 1 with the new settings file
    // already in place.
    if (!settle_connection_file(connection_of(choice, "", user.c_str()), &error)) {
        return fail(error);
    }
    std::printf("yotra-account: wrote yotra33.ini: user %s, a mailbox on this machine\n", user.c_str());
    std::printf("yotra-account: wrote %s: counting the unread mail in %s\n", kConnectionFile,
                describe_choice(choice).c_str());
    // fputs adds no line end, which suits a text that brings its own and is empty without
    // --notify.
    std::fputs(describe_notice(choice).c_str(), stdout);
    return 0;
}

} // namespace

// Sorts out the commands that need no account options first, then takes the options out of the
// words, and what remains decides between a local mailbox (no words) and a server (HOST PORT
// USER). Its own exit statuses are 0 for done, 1 for a failure and 2 for a wrong command line;
// --autostart, --no-autostart and --check bring theirs from the functions they call.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    // Recognised as the first word only. The rest are yotra's own options, such as -m or -t=60, so
    // they go on untouched before take_connection_options could see them.
    if (argc >= 2 && std::strcmp(argv[1], "--autostart") == 0) {
        return autostart::write_entry(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc == 2 && std::strcmp(argv[1], "--no-autostart") == 0) {
        return autostart::remove_entry();
    }
    std::vector<std::string> words(argv + 1, argv + argc);
    // The account lies in the current folder: one that another user may change is refused
    // before anything of the account is read or written.
    const auto folder_refused = [] {
        // An empty text means the folder is acceptable. Otherwise the reason is printed here and 1
        // comes back, so callers only have to stop.
        const std::string distrust = untrusted_account_folder(kSettingsFile);
        return distrust.empty() ? 0 : fail(distrust);
    };
    if (!words.empty() && words.front() == "--check") {
        if (words.size() == 1 && folder_refused() != 0) {
            return 1;
        }
        return run_account_check({words.begin() + 1, words.end()});
    }
    ConnectionChoice choice;
    std::string choice_error;
    // Shrinks `words` in place: "--tls mail.example 995 alice" leaves three words. The counts
    // tested below rely on this having run.
    if (!take_connection_options(words, choice, &choice_error)) {
        fail(choice_error);
        return 2;
    }
    // A PATH given to --maildir or --mbox is already out of `words`, so anything left is a HOST,
    // PORT or USER that a local mailbox has no use for.
    if (choice.present && local_protocol(choice.protocol)) {
        if (!words.empty()) {
            usage(stderr);
            return 2;
        }
        return folder_refused() != 0 ? 1 : store_local_account(choice);
    }
    if (words.size() != 3) {
        usage(stderr);
        return 2;
    }
    // Both point into the strings of `words`, which must not be changed from here on.
    const char* host = words[0].c_str();
    const char* user = words[2].c_str();
    int port = 0;
    if (!parse_port(words[1], port)) {
        fail("PORT must be a number from 1 to 65535, not \"" + words[1] + "\"");
        return 2;
    }
    // Placed after the command line tests, so a mistyped command gets status 2 whatever the folder
    // is like.
    if (folder_refused() != 0) {
        return 1;
    }
    // Everything that can be checked without the password is checked before it is asked for.
    if (*user == '\0') {
        return fail("the user name is empty");
    }
    if (!settings_text_storable(user)) {
        return fail("the user name cannot be stored: it is longer than 79 bytes or holds the byte 0xFF");
    }
    sockaddr_in server{};
    // parse_host returns 0 for failure. The name is resolved at this moment and yotra33.ini keeps
    // the address, so a server that moves later needs the account stored again.
    if (parse_host(&server, host) == 0) {
        return fail(std::string(host) + " is not a valid address or name");
    }
    server.sin_port = port_field(port);
    // Gets the host as typed, not the resolved address, since a certificate is verified against
    // that name.
    if (!connection_choice_storable(choice, host, user, &choice_error)) {
        return fail(choice_error);
    }
    // Told before the password is asked for, so that the user can still stop; not refused, since
    // a server or a tunnel may serve another mode on a well-known port.
    if (const std::string hint = port_hint(choice, port); !hint.empty()) {
        std::fprintf(stderr, "yotra-account: warning: %s\n", hint.c_str());
    }
    if (const std::string hint = command_hint(choice); !hint.empty()) {
        std::fprintf(stderr, "yotra-account: warning: %s\n", hint.c_str());
    }

    // Zeroed so that, with a password command, the untouched buffer is an empty string of length
    // 0. It then passes the tests below and is what yotra33.ini gets.
    char password[kPasswordBuffer] = {};
    std::size_t length = 0;
    // With a command the secret is asked for at each check: yotra33.ini keeps an empty password.
    const PasswordRead got =
        choice.password_command.empty() ? read_password(user, host, password, length) : PasswordRead::read;
    switch (got) {
    case PasswordRead::read:
        break;
    case PasswordRead::none:
        // explicit_bzero rather than memset, which the compiler may drop for a buffer that is not
        // read again.
        explicit_bzero(password, sizeof password);
        return fail("no password on standard input");
    case PasswordRead::echo_stays_on:
        return fail("cannot turn off the echo of this terminal; give the password on standard input "
                    "(yotra-account HOST PORT USER < file)");
    }
    // A zero byte inside the line would cut the stored password short without a word: for "ab", 0,
    // "cd" the length is 5 but strlen gives 2. The length is tested first because a line that was
    // too long has no terminator from read_line.
    const bool holds_zero = length < kPasswordBuffer && std::strlen(password) != length;
    if (length >= kPasswordBuffer || holds_zero || !settings_text_storable(password)) {
        explicit_bzero(password, sizeof password);
        return fail("the password cannot be stored: it is longer than 79 bytes or holds the byte 0 or 0xFF");
    }

    errno = 0;
    const SettingsWrite result = write_settings_file(kSettingsFile, server, user, password);
    const int write_error = errno;
    // Wiped before the result is looked at, so success and both failures leave no password in the
    // buffer, and after errno was copied.
    explicit_bzero(password, sizeof password);
    switch (result) {
    case SettingsWrite::written:
        break;
    case SettingsWrite::unstorable:
        return fail("the user name or the password cannot be stored");
    case SettingsWrite::failed:
        return fail(std::string("cannot write yotra33.ini in the current folder: ") +
                    (write_error != 0 ? std::strerror(write_error) : "unknown error"));
    }

    // Called without a mode as well: the record then has present false, and the connection file of
    // an earlier account is removed. Otherwise yotra would pair the new settings with the old
    // connection.
    if (!settle_connection_file(connection_of(choice, host, user), &choice_error)) {
        return fail(choice_error);
    }

    // The "?" stays in the report should the conversion fail; the account is stored by then, so
    // this is no reason to stop.
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &server.sin_addr, address, sizeof address);
    std::printf("yotra-account: wrote yotra33.ini: user %s at %s (%s) port %d\n", user, host, address, port);
    // Without a mode there is no connection file to report on, and the line above is the whole
    // report.
    if (choice.present) {
        // A mailbox is named for IMAP alone, e.g. ", counting the unread mail in INBOX"; for POP3
        // the piece is empty and the sentence ends at the host.
        const std::string counted =
            choice.protocol == Protocol::imap ? ", counting the unread mail in " + choice.mailbox : "";
        const std::string secret =
            choice.password_command.empty()
                ? ""
                : ", " + secret_source(connection_of(choice, host, user)) + " at each check";
        std::printf("yotra-account: wrote %s: %s with %s%s%s\n", kConnectionFile,
                    describe_choice(choice).c_str(), host, counted.c_str(), secret.c_str());
        std::fputs(describe_notice(choice).c_str(), stdout);
    }
    return 0;
}
