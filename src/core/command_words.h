// A password command's words: the connection file keeps the command as one line, and it runs
// without a shell.
#pragma once

#include <string>
#include <vector>

// Splits a command line into words as a shell would, without any expansion: blanks separate
// words, '...' keeps everything as it is, "..." keeps everything but \" \\ \$ \` (which drop
// the backslash), and a backslash outside quotes keeps the next character. False with the
// reason for an unclosed quote, a backslash at the end, or no word at all.
bool split_command(const std::string& line, std::vector<std::string>* words, std::string* reason);
