// Options from the command line, and the usage text.
#pragma once

#include <cstddef>

// 1 when every argument was accepted, 0 at the first rejected one.
int param(int argc, char** argv);
// Shows the usage text; returns when the user has closed the box.
void usage();

// Formats the usage text that `usage` shows into `s` (the whole text fits in 255 bytes), for a
// process that has no desktop to show a box on.
void format_usage(char* s, std::size_t size);
