// The login start of yotra for the account in the current folder: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart) that starts yotra in this folder with the
// options given. Each folder has an entry of its own, named after a hash of the folder's path.
#pragma once

#include <string>
#include <vector>

namespace autostart {

// The entry's file name for a folder: "yotra-" and 16 hex digits of the folder's path.
std::string entry_name(const std::string& folder);

// An argument of an Exec line, quoted as the Desktop Entry format asks (double quotes around an
// argument with reserved characters, a backslash before `"`, `` ` ``, `$` and `\` inside them, a
// percent sign doubled), before the escapes of a string value are applied.
std::string exec_argument(const std::string& argument);

// The text of a value of type string: a backslash doubled, a trailing space written as "\s".
std::string string_value(const std::string& text);

// The whole entry that starts `program` with `options` in `folder`.
std::string entry_text(const std::string& program, const std::vector<std::string>& options,
                       const std::string& folder);

// yotra-account --autostart [OPTION...] and --no-autostart: the exit status.
int write_entry(const std::vector<std::string>& options);
int remove_entry();

} // namespace autostart
