// The desktop notification of an account with `notify = yes`: a thread of its own takes the
// counts the publish step shows and, on a rise, shows one notification through the
// freedesktop notification service on the session bus (the summary in the window's words, the
// account as its body, nothing of the messages); a later rise replaces it, a fall closes it.
// With `open-command`, clicking it runs that command as the password command is run: no shell,
// a process group of its own. Without a service nothing is shown and nothing fails; the next
// rise tries again. An account without notify starts no thread and opens no socket.
#pragma once

#include <cstdint>
#include <string>

#include "core/account_record.h"

// Window thread: starts the notice for the start's account when it asks for one.
void start_desktop_notice();
// The program's end: the thread ends at once (a wait for the bus is cut short).
void stop_desktop_notice();

// Any thread, never blocking and never speaking to the bus: the count just published. Only the
// latest count not yet taken counts.
void notice_count(int count);

// What the notification says for a count and an account: summary and body.
std::string notice_summary(int count);
std::string notice_body(const AccountRecord& account);

// Why the program that the open-command `command` would run is refused (another user could
// have changed it), for the setup that stores it; empty when it is trusted or not there yet.
std::string untrusted_open_program(const std::string& command);

// yotra-account --check: the name of the notification service that answers on the session bus
// (true), or why there is none (false).
bool notification_service(std::string* name, std::string* reason);

// For tests: whether the thread runs; how many counts it has taken; the id it last showed
// (0: none shown now); how many times it ran the open-command; how many calls it made to the
// notification service (Notify, CloseNotification).
bool desktop_notice_running();
int desktop_notice_taken();
std::uint32_t desktop_notice_id();
int desktop_notice_opened();
int desktop_notice_calls();
