// Options from the command line, and the usage text.
#pragma once

// 1 when every argument was accepted, 0 at the first rejected one.
int param(int argc, char** argv);
// Shows the usage text; returns when the user has closed the box.
void usage();
