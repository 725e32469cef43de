// The unread mail of an mbox file: the messages whose Status header holds no R, as mutt and
// Thunderbird mark the read ones. The file is streamed through one fixed buffer, so a mailbox of
// any size costs the same memory; a file whose size and time are those of the last count is not
// read again.
#pragma once

#include <cstddef>
#include <string>

#include "probe/conversation.h"

// What a streamed mbox has shown so far. Messages begin at a line "From " at the start of the
// file or after a blank line (mboxrd: a body's ">From " is quoted and begins nothing); only the
// header block of each message is looked at.
class MboxReader {
  public:
    void feed(const char* bytes, std::size_t size);
    // The end of the file: a last line without its line feed counts as a line.
    void finish();
    int messages() const { return messages_; }
    int unread() const { return unread_; }

  private:
    void end_line();
    void end_message();

    // The start of the current line: enough for "From " and a Status header's flags.
    static constexpr std::size_t kKept = 64;
    char start_[kKept] = {};
    std::size_t kept_ = 0;
    std::size_t length_ = 0; // the whole line's, without its line feed
    bool file_start_ = true;
    bool after_blank_ = false;
    bool in_header_ = false;
    bool seen_read_ = false;
    bool in_message_ = false;
    int messages_ = 0;
    int unread_ = 0;
};

// The unread count of the mbox at path, on the calling (check's) thread: `counted` (a missing
// file counts 0), `unreadable` with the reason (no plain file, refused by its owner or mode,
// a failed read), or `ended` when the thread is killed between two buffers.
CheckOutcome count_mbox(const std::string& path);

// For tests: how many times a file was read rather than answered from the last count.
int mbox_reads();
// For tests: the last counts are forgotten, and the reads counted from 0 again.
void forget_mbox_counts();
