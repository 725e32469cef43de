/*
 * Plays a person at the account dialog: fills host, port, user and password in that order,
 * collecting the text of each box that comes up, then presses a button.
 */
#include "account_entry.h"

#include <gtest/gtest.h>

#include "nolp.h"

std::vector<std::string> enter_account(headless::Desktop& desktop, const AccountEntry& entry, ULONG button)
{
    std::vector<std::string> warnings;
    if (!desktop.wait_dialog()) {
        ADD_FAILURE() << "no account dialog";
        return warnings;
    }
    auto answer_boxes = [&] {
        EXPECT_TRUE(desktop.wait_idle());
        for (auto box = desktop.top_box(); box; box = desktop.top_box()) {
            warnings.push_back(box->text);
            desktop.press_ok();
            EXPECT_TRUE(desktop.wait_idle());
        }
    };
    desktop.type(ID_EF_HOST, entry.host);
    // An empty string still clears the field. Keys go in singly, since a box after one must be
    // answered before the next.
    if (entry.port) {
        desktop.clear(ID_EF_PORT);
        for (char key : *entry.port) {
            desktop.type(ID_EF_PORT, std::string(1, key));
            answer_boxes();
        }
    }
    desktop.type(ID_EF_USER, entry.user);
    desktop.type(ID_EF_PASS, entry.pass);
    answer_boxes();
    desktop.press(button != 0 ? button : ID_BTN_OK);
    return warnings;
}
