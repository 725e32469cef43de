/* The floor for an idle notifier's cost: a process that wakes once a second from ppoll and
   does nothing else. With the argument "x" it waits as yotra does, on a connection to the X
   display and on an eventfd beside the timeout, so that the cost of watching those two
   descriptors shows apart from the program's own. */
#define _GNU_SOURCE
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <X11/Xlib.h>

int main(int argc, char** argv)
{
    struct pollfd fds[2];
    nfds_t count = 0;
    if (argc > 1 && strcmp(argv[1], "x") == 0) {
        Display* d = XOpenDisplay(NULL);
        if (!d) {
            fputs("bare_wait: no X display\n", stderr);
            return 2;
        }
        fds[0] = (struct pollfd){ConnectionNumber(d), POLLIN, 0};
        fds[1] = (struct pollfd){eventfd(0, EFD_CLOEXEC), POLLIN, 0};
        count = 2;
    }
    const struct timespec second = {1, 0};
    for (;;) {
        ppoll(count ? fds : NULL, count, &second, NULL);
    }
}
