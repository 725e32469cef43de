#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is named for the branch of the reader, the count, the parser, the settings reader or
the report that it reaches. Run it again after changing a seed here; the files are committed.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Reply streams: (name, bytes). Each covers a branch of readline or of mail_count.
LONG = b"x" * 300
STREAMS = [
    ("crlf_line", b"+OK hello\r\n"),
    ("bare_lf_loses_last", b"+OK\n"),
    ("cr_inside_line", b"a\rb\r\n"),
    ("tab_ends_line", b"+OK a\tb\r\n"),
    ("nul_ends_line", b"ab\x00cd\r\n"),
    ("control_bytes", b"x\x01y\x08z\x0bw\r\n"),
    ("empty_first", b"\r\n\nX\r\n"),
    ("eight_bit", b"+OK gr\xfc\xdf\x80\xff\r\n"),
    ("line_of_198", b"a" * 198 + b"\r\nNEXT\r\n"),
    ("line_of_199_bare_lf", b"a" * 199 + b"\nNEXT\r\n"),
    ("long_line_cut", LONG + b"\r\nNEXT\r\n"),
    ("closed_inside_line", b"+OK ready\r\n+OK ha"),
    ("closed_at_once", b""),
    ("count_two", b"+OK alice has 2 messages (980 octets)\r\n"),
    ("count_words_skipped", b"+OK alice has no messages (0 octets)\r\n"),
    ("count_leading_zeros", b"+OK alice has 007 messages\r\n"),
    ("count_first_has", b"+OK 99 boxes; alice has 3 and has 8\r\n"),
    ("count_none", b"+OK Logged in.\r\n"),
    ("count_capital_has", b"+OK alice Has 4 messages\r\n"),
    ("count_has_no_digit", b"+OK alice has messages\r\n"),
    ("count_too_big", b"+OK alice has 123456789012 messages\r\n"),
    ("count_int_max", b"+OK alice has 2147483647 messages\r\n"),
    ("count_cut_by_tab", b"+OK has\t5\r\n"),
]

# Whole conversations for the probe: (name, options byte, server bytes). Options: bit 0 -v,
# bit 1 -m, upper six bits the chunk plan.
LOGIN = b"+OK POP3 ready\r\n+OK\r\n"
CONVERSATIONS = [
    ("two_messages", 0x00, LOGIN + b"+OK alice has 2 messages\r\n"),
    ("one_message_bytewise", 0x04, LOGIN + b"+OK alice has 1 message\r\n"),
    ("no_message_chunks", 0x1C, LOGIN + b"+OK alice has 0 messages\r\n"),
    ("many_messages", 0x00, LOGIN + b"+OK alice has 4711 messages\r\n"),
    ("refused_verbose", 0x01, LOGIN + b"+OK Logged in.\r\n"),
    ("refused_long_verbose", 0x01, LOGIN + b"+OK " + LONG + b"\r\n"),
    ("bad_greeting", 0x00, b"-ERR go away\r\n"),
    ("bad_greeting_long", 0x01, b"-ERR " + LONG + b"\r\n"),
    ("bare_lf_greeting", 0x00, b"+OK\n"),
    ("user_refused_twice", 0x00, b"+OK\r\n-ERR who\r\n-ERR who\r\n+OK\r\n+OK has 3\r\n"),
    ("pass_refused", 0x00, b"+OK\r\n+OK\r\n-ERR no\r\n+OK has 3\r\n"),
    ("closed_after_greeting", 0x01, b"+OK ready\r\n"),
    ("closed_inside_reply", 0x01, LOGIN + b"+OK alice has 2 mess"),
    ("closed_at_once", 0x01, b""),
    ("mail_off", 0x02, b"+OK ready\r\n"),
    ("tab_in_greeting", 0x00, b"+OK ready\tset\r\n+OK\r\n+OK\r\n+OK has 2\r\n"),
    ("nul_in_reply", 0x01, LOGIN + b"+OK alice\x00has 2\r\n+OK has 5\r\n"),
]

SETTINGS = [
    ("two_and_three", bytes([2, 0, 0, 0x6E, 10, 1, 2, 3] + [0] * 8)
     + bytes([ord("a") ^ 0xFF, ord("x") ^ 0xFF, ord("b") ^ 0xFF, ord("y") ^ 0xFF, 0xFF, ord("z") ^ 0xFF, 0xFF, 0xFF])),
    ("empty_texts", bytes([2, 0, 0, 0x6E, 127, 0, 0, 1] + [0] * 8 + [0xFF, 0xFF])),
    ("shorter_than_address", bytes([2, 0, 0, 0x6E, 10])),
    ("empty", b""),
    ("zero_byte_in_text", bytes([2, 0, 0, 110, 1, 2, 3, 4] + [0] * 8 + [0x9E, 0x00, 0x00, 0x9D, 0x9C, 0xFF])),
    ("marker_then_more", bytes([0] * 16 + [0x9E, 0x9E, 0xFF, 0xFF, 0x9D, 0x9D, 0xFF, 0xFF])),
    ("odd_byte_at_end", bytes([0] * 16 + [0x9E, 0x9D, 0x9C])),
    ("text_past_79", bytes([2, 0] + [0] * 14) + bytes([0x9E]) * 400),
    ("eight_bit", bytes([0] * 16 + [0x3F, 0x7F, 0x20, 0x01, 0xFF, 0xFF])),
    ("nonzero_sin_zero", bytes([2, 0, 0, 110, 1, 2, 3, 4] + [9] * 8 + [0xFF, 0xFF])),
]

COMMAND_LINES = [
    ("none", b""),
    ("all_options", b"-m\0-v\0-t=45\0-x=10\0-y=20"),
    ("t_at_bound", b"-t=30"),
    ("t_above_bound", b"-t=31"),
    ("t_leading_zeros", b"-t=0030"),
    ("lone_t", b"-t"),
    ("words_around_number", b"-tfoo45bar"),
    ("minus_skipped", b"-x=-50"),
    ("rejected_then_more", b"-t=10\0-x=5"),
    ("accepted_then_rejected", b"-x=5\0-t=10"),
    ("mx", b"-mx=5"),
    ("no_dash", b"x"),
    ("lone_dash", b"-"),
    ("unknown", b"-q"),
    ("empty_argument", b"-m\0\0-v"),
    ("wraps_negative", b"-x=4294967295"),
    ("interval_wraps", b"-t=4294967327"),
    ("capital", b"-M"),
]


def report(flags, rc, error_id, name, text):
    return bytes([flags]) + struct.pack("<II", rc, error_id) + name + b"\0" + text


REPORTS = [
    ("with_info_and_code", report(1, 95, 0x81234, b"DosSleep()", b"The window system says no.")),
    ("with_info_no_code", report(1, 0, 0x81050, b"GpiLoadBitmap()", b"GpiLoadBitmap failed.")),
    ("no_info_code", report(0, 95, 0, b"DosKillThread()", b"")),
    ("no_info_no_code", report(0, 0, 0, b"WinBeginPaint()", b"")),
    ("negative_code", report(0, 0xFFFFFFFF, 0, b"DosKillThread()", b"")),
    ("zero_id", report(1, 0, 0, b"_beginthread()", b"x")),
    ("overlong", report(1, 7, 0xFFFFFFFF, b"n" * 900, b"t" * 900)),
    ("no_box", report(3, 95, 0x81234, b"DosSleep()", b"text")),
    ("no_box_no_info", report(2, 0, 0, b"WinBeginPaint()", b"")),
    ("newlines_and_percent", report(1, 0, 1, b"%s%n\n()", b"%d\n%s")),
]


def main():
    for target in ("reply_reader", "probe_run", "settings_file", "command_line", "report"):
        shutil.rmtree(os.path.join(HERE, "corpus", target), ignore_errors=True)
    for name, data in STREAMS:
        write("reply_reader", name, b"\x00" + data)
        write("reply_reader", name + "_bytewise", b"\x01" + data)
    write("reply_reader", "long_line_chunks_of_7", b"\x07" + LONG + b"\r\nNEXT\r\n")
    for name, options, data in CONVERSATIONS:
        write("probe_run", name, bytes([options]) + data)
    for name, data in SETTINGS:
        write("settings_file", name, data)
    for name, data in COMMAND_LINES:
        write("command_line", name, data)
    for name, data in REPORTS:
        write("report", name, data)


if __name__ == "__main__":
    main()
