/*
 * Defines the program-wide variables and puts them back to their start values on request; a
 * changed initial value must be changed in reset_globals too.
 */
#include "globals.h"

#include <cstring>

#include "core/account_record.h"

int args = 0;
HAB hab = 0;
HWND frame = 0;
// Negative means not given: yotra_main then works from the screen size, so a width of 1024 gives x
// = 914.
LONG x = -1;
LONG y = -1;
LONG max_x = 0;
LONG max_y = 0;
ULONG intervall = 600;
std::atomic<int> mail{1};
std::atomic<int> verbose{0};
std::atomic<int> nolp_on{0};
APIRET rc = 0;

std::mutex status_lock;
char string1[15] = "";
char string2[15] = "";
std::atomic<int> bit{0};
char msg_str[120] = "";

HBITMAP bitmap[4] = {0, 0, 0, 0};
TID t_id = 0;
HWND* hwnd_tmp = nullptr;

sockaddr_in server{};
char host[80] = "";
char user[80] = "";
char pass[80] = "";
int port = 0;

int count = 0;

AccountRecord account_record;

void reset_globals()
{
    std::lock_guard lock(status_lock);
    args = 0;
    hab = 0;
    frame = 0;
    x = -1;
    y = -1;
    max_x = 0;
    max_y = 0;
    intervall = 600;
    mail = 1;
    verbose = 0;
    nolp_on = 0;
    rc = 0;
    string1[0] = '\0';
    string2[0] = '\0';
    bit = 0;
    msg_str[0] = '\0';
    std::memset(bitmap, 0, sizeof bitmap);
    t_id = 0;
    // hwnd_tmp stays: the cell is allocated once and lives as long as the process.
    std::memset(&server, 0, sizeof server);
    std::memset(host, 0, sizeof host);
    std::memset(user, 0, sizeof user);
    std::memset(pass, 0, sizeof pass);
    port = 0;
    count = 0;
    account_record = {};
    // Clearing account_record is not enough, as latest_account prefers a stored copy. This call
    // takes its own mutex, not the status_lock held here.
    forget_latest_account();
}
