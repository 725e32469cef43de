// The password command: what it prints becomes the secret only when it ended well and printed a
// usable first line; every other end is a failure with a reason that names the command's own
// complaint and never what it printed. Real small commands run here, under a short limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/command_words.h"
#include "eventually.h"
#include "pm/dos.h"
#include "probe/secret_command.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Far below the real limit, far above what a small command needs even on a loaded machine.
constexpr int kShortLimit = 1500;

class SecretCommand : public ::testing::Test {
  protected:
    void SetUp() override { secret_command_milliseconds = kShortLimit; }
    void TearDown() override { secret_command_milliseconds = kSecretCommandMilliseconds; }
};

struct CommandRun {
    const char* name;
    std::string command;
    std::string secret; // taken: the secret; empty: a failure
    std::string reason; // the failure's reason
};

void PrintTo(const CommandRun& r, std::ostream* os)
{
    *os << r.name;
}

const std::string kTimedOut = "gave no answer within " + std::to_string(kShortLimit) + " ms and was ended";

const CommandRun kRuns[] = {
    {"first_line", "printf 'tok3n\\nsecond line\\n'", "tok3n", ""},
    {"crlf_line_end", "printf 'tok3n\\r\\nmore\\r\\n'", "tok3n", ""},
    {"no_newline_taken_whole", "printf tok3n", "tok3n", ""},
    {"blanks_inside_kept", "printf '  a b  \\n'", "  a b  ", ""},
    {"quoted_words_without_a_shell", "printf '%s\\n' \"two words\"", "two words", ""},
    {"stderr_beside_a_good_secret", "sh -c 'echo warning >&2; echo tok3n'", "tok3n", ""},
    {"exit_status", "sh -c 'echo No such secret >&2; exit 3'", "", "exited with status 3: No such secret"},
    {"exit_status_last_stderr_line", "sh -c 'printf \"usage:\\n  helper NAME\\n\\n\" >&2; exit 64'", "",
     "exited with status 64:   helper NAME"},
    {"exit_status_even_with_output", "sh -c 'echo tok3n; exit 1'", "", "exited with status 1"},
    {"signal", "sh -c 'kill -TERM $$'", "", "was ended by signal 15 (SIGTERM)"},
    {"timeout", "sleep 1000", "", kTimedOut},
    {"timeout_keeps_stderr", "sh -c 'echo Touch your security key >&2; exec sleep 1000'", "",
     kTimedOut + ": Touch your security key"},
    // A command that printed and closed its output but does not end.
    {"output_closed_but_running", "sh -c 'echo tok3n; exec >&- 2>&-; sleep 1000'", "", kTimedOut},
    // A command that ended, leaving a child that holds its output (a daemon it started, a
    // forgotten background job): its answer is what it printed before its end.
    {"ended_while_a_child_holds_the_output", "sh -c 'sleep 1000 & echo tok3n'", "tok3n", ""},
    {"failed_while_a_child_holds_the_output", "sh -c 'sleep 1000 & echo locked >&2; exit 2'", "",
     "exited with status 2: locked"},
    {"nothing_while_a_child_holds_the_output", "sh -c 'sleep 1000 &'", "", "printed nothing"},
    {"huge_output", "yes", "", "printed more than 64 KiB"},
    {"nothing", "true", "", "printed nothing"},
    {"nothing_but_stderr", "sh -c 'echo locked >&2'", "", "printed nothing: locked"},
    {"empty_first_line", "printf '\\ntok3n\\n'", "", "printed an empty first line"},
    {"empty_crlf_line", "printf '\\r\\n'", "", "printed an empty first line"},
    {"zero_byte", "printf 'to\\000k\\n'", "", "printed a zero byte in its first line"},
    {"control_character", "printf 'to\\033[2Jk\\n'", "", "printed a control character in its first line"},
    {"line_too_long", "sh -c 'head -c 20000 /dev/zero | tr \"\\\\0\" x'", "",
     "printed a first line longer than 16 KiB"},
    {"no_such_program", "/nonexistent/helper", "",
     "cannot run /nonexistent/helper: No such file or directory"},
    {"unclosed_quote", "pass show 'mail", "", "the command has an unclosed '"},
    {"blank_command", "   ", "", "the command is empty"},
};

class SecretCommandRun : public SecretCommand, public ::testing::WithParamInterface<CommandRun> {};

TEST_P(SecretCommandRun, TakesTheFirstLineOrSaysWhyNot)
{
    const CommandRun& r = GetParam();
    const SecretResult got = run_secret_command(r.command);
    if (!r.secret.empty()) {
        ASSERT_TRUE(got.taken()) << got.reason;
        // The secrets here are test values, so comparing them in the open is fine.
        EXPECT_EQ(std::string(got.text()), r.secret);
        EXPECT_EQ(got.secret->size(), r.secret.size() + 1) << "the secret and its zero byte";
    } else {
        EXPECT_EQ(got.result, SecretResult::Result::failed);
        EXPECT_EQ(got.reason, r.reason);
        EXPECT_EQ(got.secret, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, SecretCommandRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A reason never quotes what the command printed on its standard output.
// secret-tool says nothing when the entry is missing or the keyring stays locked, and pass
// nothing of its own when gpg fails quietly: the reason says what that silence means. Stand-ins
// of those names show it; a word of their own on standard error is shown instead.
TEST_F(SecretCommand, ASilentFailureOfAKnownHelperSaysWhatItMeans)
{
    TempFolder folder;
    int made = 0;
    // Each in a folder of its own: two stand-ins may share a name.
    const auto helper = [&](const char* name, const std::string& body) {
        const std::filesystem::path own = folder.file(std::to_string(++made));
        std::filesystem::create_directory(own);
        ::chmod(own.c_str(), 0700);
        const std::string path = (own / name).string();
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    };
    const std::string keyring_meaning =
        "for secret-tool that means the keyring holds no entry with these attributes, or the keyring stayed "
        "locked (its unlock was cancelled or nobody was there to unlock it)";
    const std::string pass_meaning =
        "for pass that means there is no such entry, or gpg could not decrypt it (no "
        "secret key, or no agent to ask for its passphrase)";
    struct Case {
        std::string command;
        std::string reason;
    };
    const Case cases[] = {
        {helper("secret-tool", "exit 1") + " lookup service yotra",
         "exited with status 1 and said nothing: " + keyring_meaning},
        {helper("secret-tool", "exit 0") + " lookup service yotra", "printed nothing: " + keyring_meaning},
        {helper("pass", "exit 2") + " show mail/alice",
         "exited with status 2 and said nothing: " + pass_meaning},
        // Its own word says more than any guess.
        {helper("pass", "echo 'Error: mail/alice is not in the password store.' >&2; exit 1") +
             " show mail/alice",
         "exited with status 1: Error: mail/alice is not in the password store."},
        // Another program's silence means nothing known.
        {helper("my-helper", "exit 1"), "exited with status 1"},
        {helper("secret-tool-wrapper", "exit 1"), "exited with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const SecretResult got = run_secret_command(c.command);
        EXPECT_EQ(got.result, SecretResult::Result::failed);
        EXPECT_EQ(got.reason, c.reason);
    }
}

TEST(SecretCommandProgram, AMissingOneIsNamedForTheSetupsWarning)
{
    TempFolder folder;
    const std::string present = folder.file("helper");
    std::ofstream(present) << "#!/bin/sh\necho x\n";
    ::chmod(present.c_str(), 0700);
    struct Case {
        std::string command;
        std::string missing;
    };
    const Case cases[] = {
        {"sh -c 'echo x'", ""},
        {present + " --token", ""},
        {"no-such-helper-of-yotra lookup", "no-such-helper-of-yotra is not found in PATH"},
        {folder.file("gone") + " --token", folder.file("gone") + " does not exist"},
        {"pass show 'mail", ""}, // refused as a command at setup anyway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(missing_command_program(c.command), c.missing);
    }
}

TEST_F(SecretCommand, AReasonNeverHoldsTheOutput)
{
    for (const char* command :
         {"sh -c 'echo hunter2; exit 1'", "printf 'hunter2\\033\\n'", "sh -c 'echo hunter2; kill $$'"}) {
        const SecretResult got = run_secret_command(command);
        EXPECT_FALSE(got.taken()) << command;
        EXPECT_EQ(got.reason.find("hunter2"), std::string::npos) << command;
    }
}

struct Split {
    const char* line;
    std::vector<std::string> words; // empty: refused
};

TEST(SecretCommandWords, SplitAsAShellWouldWithoutExpansion)
{
    const Split cases[] = {
        {"secret-tool lookup service yotra user alice",
         {"secret-tool", "lookup", "service", "yotra", "user", "alice"}},
        {"  pass\tshow   mail/alice  ", {"pass", "show", "mail/alice"}},
        {"sh -c 'cat \"$HOME/pw\" | head -1'", {"sh", "-c", "cat \"$HOME/pw\" | head -1"}},
        {"printf \"%s\\\\n\" \"a \\\"b\\\" \\$HOME\"", {"printf", "%s\\n", "a \"b\" $HOME"}},
        {"\"\\a\"", {"\\a"}},
        {"a\\ b c", {"a b", "c"}},
        {"x'y'\"z\" ''", {"xyz", ""}},
        {"$HOME ~ *", {"$HOME", "~", "*"}},
        {"a 'b", {}},
        {"a \"b", {}},
        {"a\\", {}},
        {"", {}},
    };
    for (const Split& c : cases) {
        std::vector<std::string> words;
        std::string reason;
        const bool split = split_command(c.line, &words, &reason);
        if (c.words.empty()) {
            EXPECT_FALSE(split) << c.line;
            EXPECT_FALSE(reason.empty()) << c.line;
        } else {
            EXPECT_TRUE(split) << c.line << ": " << reason;
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

// The command inherits standard input from /dev/null and no other descriptor of the program:
// none of its sockets, whatever flags they were opened with.
TEST_F(SecretCommand, InheritsNoDescriptorOfTheProgram)
{
    const int leaky = ::socket(AF_INET, SOCK_STREAM, 0); // no SOCK_CLOEXEC
    ASSERT_GE(leaky, 0);
    const std::string fd = std::to_string(leaky);
    const SecretResult fds =
        run_secret_command("sh -c 'test -e /proc/$$/fd/" + fd + " && echo open || echo closed'");
    const SecretResult input = run_secret_command("sh -c 'readlink /proc/$$/fd/0'");
    ::close(leaky);
    ASSERT_TRUE(fds.taken()) << fds.reason;
    EXPECT_EQ(std::string(fds.text()), "closed");
    ASSERT_TRUE(input.taken()) << input.reason;
    EXPECT_EQ(std::string(input.text()), "/dev/null");
}

// Shell words that note the shell's process group in `file` (written whole, then renamed).
std::string note_group(const std::string& file)
{
    return "read -r _ _ _ _ g _ < /proc/$$/stat; echo $g > " + file + ".tmp && mv " + file + ".tmp " + file;
}

pid_t group_in(const std::string& file)
{
    pid_t group = 0;
    std::ifstream(file) >> group;
    return group;
}

// Its processes are orphans once the run is over, reaped by init a moment later.
bool group_gone(pid_t group)
{
    return eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 10s);
}

// A command that does not end keeps its children; at the limit the whole group goes, so
// nothing of it stays behind.
TEST_F(SecretCommand, TheLimitEndsTheWholeGroup)
{
    TempFolder folder;
    const std::string group_file = folder.file("group");
    const SecretResult got = run_secret_command("sh -c '" + note_group(group_file) +
                                                "; sleep 1000 & sleep 1000 & echo tok3n; wait'");
    EXPECT_EQ(got.reason, kTimedOut);
    const pid_t group = group_in(group_file);
    ASSERT_GT(group, 1);
    EXPECT_TRUE(group_gone(group)) << "a process of the command's group is still there";
}

// What a command leaves running when it has answered goes with the answer, whether it holds
// the command's output or not: nothing of it outlives the check.
TEST_F(SecretCommand, AnAnswerEndsWhatTheCommandLeftRunning)
{
    // The real limit: an answer never waits for it.
    secret_command_milliseconds = kSecretCommandMilliseconds;
    for (const char* left : {"sleep 1000 &", "sleep 1000 > /dev/null 2>&1 &"}) {
        SCOPED_TRACE(left);
        TempFolder folder;
        const std::string group_file = folder.file("group");
        const SecretResult got =
            run_secret_command("sh -c '" + note_group(group_file) + "; " + left + " echo tok3n'");
        ASSERT_TRUE(got.taken()) << got.reason;
        EXPECT_EQ(std::string(got.text()), "tok3n");
        const pid_t group = group_in(group_file);
        ASSERT_GT(group, 1);
        EXPECT_TRUE(group_gone(group)) << "a process of the command's group is still there";
    }
}

// The program of a password command runs as the user and its output is the password: one that
// another user could change, in place or through a folder on the way to it, is not run.
TEST_F(SecretCommand, AProgramAnotherUserCouldChangeIsNotRun)
{
    const std::string role = "it runs as you to print the password";
    struct Case {
        const char* name;
        mode_t program_mode;
        mode_t folder_mode;
        bool through_path;  // named without a folder and found through PATH
        bool to_nobody;     // the program is given to another user (takes root)
        std::string reason; // "{folder}" and "{program}" stand for the names; empty: it runs
    };
    const Case cases[] = {
        {"writable by all", 0777, 0700, false, false,
         "was not run: {program} is writable by other users, and " + role + ": chmod go-w {program}"},
        {"writable by the group, through PATH", 0775, 0755, true, false,
         "was not run: {program} is writable by other users, and " + role + ": chmod go-w {program}"},
        {"in a folder writable by all", 0755, 0777, false, false,
         "was not run: {program} lies under the folder {folder}, which other users may write, and " + role +
             ": chmod go-w {folder}"},
        {"in a folder writable by all, through PATH", 0755, 0777, true, false,
         "was not run: {program} lies under the folder {folder}, which other users may write, and " + role +
             ": chmod go-w {folder}"},
        {"the user's own", 0755, 0700, false, false, ""},
        {"the user's own, through PATH", 0755, 0755, true, false, ""},
        {"in a sticky folder writable by all", 0755, 01777, false, false, ""},
        // Last: without root it ends the test.
        {"owned by another user", 0755, 0755, false, true, "was not run: {program} belongs to user 65534"},
    };
    const char* const path_before = std::getenv("PATH");
    const std::string saved_path = path_before != nullptr ? path_before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.to_nobody) {
            // Giving a file away takes root: CI runs as root, a developer's machine may not.
            YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
        }
        TempFolder base;
        const std::string folder = std::filesystem::canonical(base.path()).string() + "/bin";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string program = folder + "/yotra-test-helper";
        const std::string ran = base.file("ran");
        std::ofstream(program) << "#!/bin/sh\ntouch " << ran << "\necho tok3n\n";
        ASSERT_EQ(::chmod(program.c_str(), c.program_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        if (c.to_nobody) {
            ASSERT_EQ(::chown(program.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        if (c.through_path) {
            ::setenv("PATH", (folder + ":" + saved_path).c_str(), 1);
        }
        const SecretResult got = run_secret_command(c.through_path ? "yotra-test-helper" : program);
        ::setenv("PATH", saved_path.c_str(), 1);
        if (c.reason.empty()) {
            ASSERT_TRUE(got.taken()) << got.reason;
            EXPECT_EQ(std::string(got.text()), "tok3n");
            continue;
        }
        std::string reason = c.reason;
        for (const auto& [mark, name] :
             {std::pair<std::string, std::string>{"{folder}", folder}, {"{program}", program}}) {
            for (auto at = reason.find(mark); at != std::string::npos; at = reason.find(mark)) {
                reason.replace(at, mark.size(), name);
            }
        }
        EXPECT_EQ(got.result, SecretResult::Result::failed);
        EXPECT_EQ(got.reason.rfind(reason, 0), 0u) << got.reason;
        EXPECT_FALSE(std::ifstream(ran).good()) << "the program ran";
        // Said at setup too, before the command is stored.
        const std::string at_setup = untrusted_command_program(program);
        EXPECT_EQ(("was not run: " + at_setup).rfind(reason, 0), 0u) << at_setup;
    }
}

struct KilledCommand {
    std::atomic<bool> returned{false};
    SecretResult result;
    std::string command;
};

void run_killable(void* arg)
{
    auto* k = static_cast<KilledCommand*>(arg);
    k->result = run_secret_command(k->command);
    k->returned = true;
}

// The watchdog's kill while the command runs: the run returns at once, the command is ended and
// reaped (no zombie, no orphan), and no secret comes of it.
TEST_F(SecretCommand, TheWatchdogsKillEndsTheCommandAtOnce)
{
    secret_command_milliseconds = kSecretCommandMilliseconds;
    TempFolder folder;
    const std::string pid_file = folder.file("pid");
    KilledCommand k;
    k.command = "sh -c 'echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file +
                " && exec sleep 1000'";
    const TID tid = _beginthread(run_killable, nullptr, 65536, &k);
    ASSERT_NE(tid, static_cast<TID>(-1));
    ASSERT_TRUE(eventually([&] { return std::ifstream(pid_file).good(); }, 10s)) << "the command never ran";
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 1);

    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(DosKillThread(tid), 0u);
    ASSERT_TRUE(eventually([&] { return k.returned.load(); }, 5s)) << "the kill did not end the run";
    // Far below the command's own limit of 10 s: the kill, not the limit, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 5s);
    EXPECT_EQ(k.result.result, SecretResult::Result::ended);
    EXPECT_FALSE(k.result.taken());
    // Reaped by the run itself: not even a zombie is left.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(SecretSource, SaysWhereTheSecretComesFrom)
{
    AccountRecord setting;
    EXPECT_EQ(secret_source(setting), "password from yotra33.ini");
    setting.password_command = "secret-tool lookup service yotra";
    EXPECT_EQ(secret_source(setting), "password from the command `secret-tool lookup service yotra`");
    setting.auth = Auth::xoauth2;
    EXPECT_EQ(secret_source(setting), "token from the command `secret-tool lookup service yotra`");
}

TEST(SecretSource, WithoutACommandTheStoredPasswordIsCopied)
{
    AccountRecord setting;
    const SecretResult r = obtain_secret(setting, "s3cret");
    ASSERT_TRUE(r.taken());
    EXPECT_EQ(std::string(r.text()), "s3cret");
    EXPECT_EQ(r.source, "password from yotra33.ini");
}

} // namespace
