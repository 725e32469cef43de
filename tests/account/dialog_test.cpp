// The account dialog: the decimal value of the port text, the port warning, and what OK,
// CANCEL and other endings leave in host, port, user and pass.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "account/dialog.h"
#include "account/host.h"
#include "account_test_support.h"
#include "core/globals.h"
#include "headless/headless.h"
#include "nolp.h"
#include "pmcore/field_text.h"
#include "resources.h"
#include "window_thread.h"

namespace {

using namespace account_test;

constexpr const char* kPortWarning = "Please enter only the port number";

TEST(DecimalValue, ReadsASignAndLeadingDigits)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"", 0},
        {"110", 110},
        {"  \t 995", 995},
        {"+25", 25},
        {"-5", -5},
        {"12ab", 12},
        {"007", 7},
        {"0", 0},
        {"abc", 0},
        {"-", 0},
        {"+-5", 0},   // one sign only
        {"- 5", 0},   // nothing between sign and digits
        {"\n110", 0}, // only spaces and tabs are skipped
        {"1 2", 1},
        {"\xC3\xA4"
         "5",
         0},
        {"0x1F", 0},
        {"65536", 65536},
        {"70000", 70000},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // Past the range of an int the value wraps modulo 2^32, so the port's low 16 bits are
        // the typed number's.
        {"2147483648", INT_MIN},
        {"4294967296", 0},
        {"4294967406", 110},
        {"-4294967301", -5},
        {"18446744073709551616", 0},              // 2^64
        {"99999999999999999999999999999999", -1}, // 10^32 - 1, and 2^32 divides 10^32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(decimal_value(c.text), c.value);
    }
}

// One run of the account dialog on a window thread of the headless desktop.
class DialogRun {
  public:
    explicit DialogRun(headless::Desktop& desktop) : desktop_(desktop), program_(desktop) {}

    // Starts the dialog; true once the desktop shows it.
    bool open()
    {
        program_.start([this](HAB) {
            result_ = WinDlgBox(HWND_DESKTOP, NULLHANDLE, dialog, NULLHANDLE, ID_DLG_ACCOUNT, nullptr);
        });
        return desktop_.wait_dialog().has_value();
    }

    // Lets `end` finish the dialog; its result, or 0xDEAD when it did not end.
    ULONG end(const std::function<void(headless::Desktop&)>& end)
    {
        end(desktop_);
        return program_.wait_done() ? result_ : 0xDEAD;
    }
    ULONG end_with(ULONG button)
    {
        return end([button](headless::Desktop& d) { d.press(button); });
    }

  private:
    headless::Desktop& desktop_;
    WindowThread program_;
    ULONG result_ = 0xDEAD;
};

class AccountDialog : public ::testing::Test {
  protected:
    void SetUp() override
    {
        reset_globals();
        bind_yotra_resources();
    }

    // Boxes shown since `seen`; each must be the port warning, owned by no window. Closes them.
    int answer_warnings(std::size_t seen)
    {
        EXPECT_TRUE(desktop_.wait_idle());
        const auto boxes = desktop_.boxes();
        int warnings = 0;
        for (std::size_t i = seen; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].text, kPortWarning);
            EXPECT_EQ(boxes[i].title, kTitle);
            EXPECT_EQ(boxes[i].owner, HWND{0});
            ++warnings;
        }
        for (int i = 0; i < warnings; ++i) {
            desktop_.press_ok();
            EXPECT_TRUE(desktop_.wait_idle());
        }
        return warnings;
    }

    // Types into the port field one keystroke at a time; the warnings each keystroke brought.
    std::vector<int> type_port(const std::string& keys)
    {
        std::vector<int> warnings;
        for (const auto& stroke : pmcore::characters(keys)) {
            const std::size_t seen = desktop_.boxes().size();
            desktop_.type(ID_EF_PORT, stroke);
            warnings.push_back(answer_warnings(seen));
        }
        return warnings;
    }

    int clear_port()
    {
        const std::size_t seen = desktop_.boxes().size();
        desktop_.clear(ID_EF_PORT);
        return answer_warnings(seen);
    }

    headless::Desktop desktop_;
};

TEST_F(AccountDialog, OkWithThePortUntouched)
{
    DialogRun run(desktop_);
    ASSERT_TRUE(run.open());
    desktop_.type(ID_EF_HOST, "mail.example");
    desktop_.type(ID_EF_USER, "anna");
    desktop_.type(ID_EF_PASS, "pw-1");
    ASSERT_TRUE(desktop_.wait_idle());
    EXPECT_TRUE(desktop_.boxes().empty());
    EXPECT_EQ(run.end_with(ID_BTN_OK), 1U);
    EXPECT_STREQ(host, "mail.example");
    EXPECT_EQ(port, 110);
    EXPECT_STREQ(user, "anna");
    EXPECT_TRUE(same_secret(pass, "pw-1"));
}

// The port field emptied, then typed into one keystroke at a time: a warning at every
// keystroke that leaves a text of value 0, and OK takes the value of the final text.
TEST_F(AccountDialog, PortWarningPerKeystroke)
{
    struct Case {
        const char* keys;
        std::vector<int> warnings; // per keystroke
        int port;
    };
    const std::vector<Case> cases = {
        {"a", {1}, 0},
        {"ab", {1, 1}, 0},
        {"0", {1}, 0},
        {"00", {1, 1}, 0},
        {"-5", {1, 0}, -5}, // the lone sign warns; "-5" itself does not
        {"12ab", {0, 0, 0, 0}, 12},
        {" 7", {1, 0}, 7},
        {"+0x1F", {1, 1, 1, 1, 1}, 0},
        {"\xC3\xA4", {1}, 0}, // a character of code 128 or above
        {"70000", {0, 0, 0, 0, 0}, 70000},
        {"4294967296", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0}, // wraps to 0 at the last digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("keys \"") + c.keys + "\"");
        reset_globals();
        DialogRun run(desktop_);
        ASSERT_TRUE(run.open());
        EXPECT_EQ(clear_port(), 0) << "an emptied port field warned";
        EXPECT_EQ(type_port(c.keys), c.warnings);
        EXPECT_EQ(desktop_.field(ID_EF_PORT), c.keys) << "the warning changed the field";
        EXPECT_EQ(run.end_with(ID_BTN_OK), 1U);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(AccountDialog, BackspaceWarnsUntilTheFieldIsEmpty)
{
    DialogRun run(desktop_);
    ASSERT_TRUE(run.open());
    EXPECT_EQ(clear_port(), 0);
    EXPECT_EQ(type_port("ab"), (std::vector<int>{1, 1}));
    for (int expected : {1, 0}) { // "a" warns, "" does not
        const std::size_t seen = desktop_.boxes().size();
        desktop_.backspace(ID_EF_PORT);
        EXPECT_EQ(answer_warnings(seen), expected);
    }
    // "110" back to "11", "1": digits never warn.
    EXPECT_EQ(type_port("110"), (std::vector<int>{0, 0, 0}));
    const std::size_t seen = desktop_.boxes().size();
    desktop_.backspace(ID_EF_PORT, 2);
    EXPECT_EQ(answer_warnings(seen), 0);
    EXPECT_EQ(run.end_with(ID_BTN_OK), 1U);
    EXPECT_EQ(port, 1);
}

TEST_F(AccountDialog, EmptiedPortGivesZero)
{
    DialogRun run(desktop_);
    ASSERT_TRUE(run.open());
    EXPECT_EQ(clear_port(), 0);
    EXPECT_EQ(run.end_with(ID_BTN_OK), 1U);
    EXPECT_EQ(port, 0);
}

// The dialog ended without OK reads no field: host, port and pass keep what they held; user
// holds the text of the last change of the port field, if there was one.
TEST_F(AccountDialog, EndedWithoutOkReadsNothing)
{
    struct Case {
        const char* name;
        bool change_port;
        std::function<void(headless::Desktop&)> end;
        ULONG result;
        const char* user;
    };
    const std::vector<Case> cases = {
        {"CANCEL", false, [](headless::Desktop& d) { d.press(ID_BTN_CANCEL); }, 0, "kept-user"},
        {"CANCEL after a port change", true, [](headless::Desktop& d) { d.press(ID_BTN_CANCEL); }, 0, "25"},
        {"closed by the desktop", true, [](headless::Desktop& d) { d.close_dialog(); }, 0, "25"},
        // Any other command ends it through the default processing, with the command as result.
        {"another command", true, [](headless::Desktop& d) { d.press(999); }, 999, "25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_globals();
        std::strcpy(host, "kept-host");
        std::strcpy(user, "kept-user");
        std::strcpy(pass, "kept-pass");
        port = 4711;
        DialogRun run(desktop_);
        ASSERT_TRUE(run.open());
        desktop_.type(ID_EF_HOST, "other.example");
        desktop_.type(ID_EF_USER, "other");
        desktop_.type(ID_EF_PASS, "other");
        if (c.change_port) {
            desktop_.clear(ID_EF_PORT);
            desktop_.type(ID_EF_PORT, "25");
        }
        ASSERT_TRUE(desktop_.wait_idle());
        EXPECT_EQ(run.end(c.end), c.result);
        EXPECT_STREQ(host, "kept-host");
        EXPECT_EQ(port, 4711);
        EXPECT_STREQ(user, c.user);
        EXPECT_TRUE(same_secret(pass, "kept-pass"));
        EXPECT_TRUE(desktop_.boxes().empty());
    }
}

// Entry fields take 32 characters; OK takes them whole, whatever their byte length.
TEST_F(AccountDialog, FullFieldsAreTakenWhole)
{
    struct Case {
        const char* name;
        std::string host, user, pass;
    };
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"ASCII", "pop3.a-very-long-host-name.examp", "user.name-of-exactly-32-chars-ok",
         "Passw0rd-of-exactly-32-chars-!!?"},
        {"two-byte characters", repeat("h", 32), repeat("\xC3\xBC", 32), repeat("\xC3\x9F", 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_globals();
        DialogRun run(desktop_);
        ASSERT_TRUE(run.open());
        // Eight keystrokes more than the fields take: they change nothing.
        desktop_.type(ID_EF_HOST, c.host + "overflow");
        desktop_.type(ID_EF_USER, c.user + "overflow");
        desktop_.type(ID_EF_PASS, c.pass + "overflow");
        ASSERT_TRUE(desktop_.wait_idle());
        EXPECT_EQ(run.end_with(ID_BTN_OK), 1U);
        EXPECT_EQ(std::string(host), c.host);
        EXPECT_EQ(std::string(user), c.user);
        EXPECT_TRUE(same_secret(pass, c.pass));
        EXPECT_EQ(port, 110);
    }
}

} // namespace
