#!/usr/bin/env python3
"""Prints the id of the thread of process PID that waits in poll or ppoll on a TCP connection
to 127.0.0.1:PORT (the push watcher, in IDLE on the server), or nothing.

The wait's descriptors are read from the process's memory at the address its system call was
given (/proc/PID/task/TID/syscall, /proc/PID/mem): nothing is attached, nothing is woken.

    bench/watcher_thread.py PID PORT
"""
import os
import struct
import sys

POLL, PPOLL = 7, 271  # x86_64


def sockets_to(port):
    """The inodes of the TCP connections whose remote end is 127.0.0.1:port."""
    inodes = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            address, remote_port = fields[2].split(":")
            if address == "0100007F" and int(remote_port, 16) == port:
                inodes.add(fields[9])
    return inodes


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    wanted = {f"socket:[{inode}]" for inode in sockets_to(port)}
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{tid}/syscall") as call:
                words = call.read().split()
        except OSError:
            continue
        if len(words) < 3 or int(words[0]) not in (POLL, PPOLL):
            continue
        fds, count = int(words[1], 16), int(words[2], 16)
        if count == 0 or count > 64:
            continue
        with open(f"/proc/{pid}/mem", "rb") as memory:
            memory.seek(fds)
            entries = memory.read(8 * count)
        for i in range(count):
            fd = struct.unpack_from("i", entries, 8 * i)[0]
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in wanted:
                    print(tid)
                    return
            except OSError:
                pass


main()
