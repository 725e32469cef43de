// The program's entry routine. The process entry (entry/) installs a desktop backend and binds
// the resources, then calls this; its result is the exit status.
#pragma once

int yotra_main(int argc, char** argv);
