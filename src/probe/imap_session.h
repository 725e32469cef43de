// One IMAP session (RFC 9051, RFC 3501, RFC 8314) over a connected socket: the greeting,
// STARTTLS when asked for, the capabilities, one login (AUTHENTICATE PLAIN where offered, else
// LOGIN, never where the server disables it; or, with an OAuth2 token, AUTHENTICATE XOAUTH2 or
// OAUTHBEARER), tagged commands and their replies, STATUS, the unread count of the selected
// mailbox (SEARCH), LOGOUT.
// The check's conversation and the push watcher both speak through it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probe/conversation.h"
#include "probe/imap_reply.h"

class WipedText;

// The capabilities the server stated: its greeting's, its reply to CAPABILITY, or the code of
// a later tagged OK.
struct ImapCapabilities {
    std::string line; // the line that listed them; empty when none did
    bool has(const char* name) const { return has_capability(line, name); }
};

class ImapSession {
  public:
    ImapSession(int sock, const CheckTarget& target) : sock_(sock), target_(target) {}

    // From the greeting to a session that is logged in (or was pre-authenticated): nothing when
    // it is, else the outcome that ended it. Every wait ends at once when the thread is killed.
    std::optional<CheckOutcome> open();
    // The counts of the target's mailbox: counted, or what went wrong.
    CheckOutcome status();
    // LOGOUT, and its reply awaited.
    void log_out();

    enum class Got { tagged, continuation, failed };
    // Sends "<new tag> text" CRLF.
    void command(const std::string& text) { send(next_tag() + " " + text + "\r\n"); }
    void send(const char* bytes, std::size_t count);
    void send(const std::string& text) { send(text.data(), text.size()); }
    // One response into line(); false (failure() set) when none came.
    bool read();
    // Reads until the reply tagged with the last command's tag, or a continuation request when one
    // is expected. Untagged responses are skipped, those listing capabilities noted, the STATUS
    // responses kept in `status`; BYE ends the run (the server closes next).
    Got await(bool continuation_expected, std::vector<ImapLine>* status = nullptr);
    const ImapLine& line() const { return line_; }
    bool tagged_ok() const { return parse_imap_response(line_.text).word == "OK"; }
    // The last response as it is shown: a tag is ours and tells the user nothing.
    std::string reply() const;
    const ImapCapabilities& capabilities() const { return capabilities_; }
    // What ended the session when read or await failed.
    const CheckOutcome& failure() const { return failure_; }
    int socket() const { return sock_; }

    // The tag of the last command sent.
    const std::string& tag() const { return tag_; }
    // EXAMINE of the target's mailbox, read-only: nothing when it is selected, else the outcome
    // that ended it (no_mailbox when the server refused).
    std::optional<CheckOutcome> examine();
    // The unread messages of the selected mailbox, where STATUS is not to be used (RFC 3501
    // 6.3.10): SEARCH RETURN (COUNT) UNSEEN where the server lists ESEARCH (RFC 4731), else
    // SEARCH UNSEEN with its numbers counted as they pass, never kept. Each untagged response
    // other than the count's goes to `other`. counted (total: -1), no_count when the server
    // refused the search or answered without a count, or what ended the session.
    CheckOutcome unseen(const std::function<void(const std::string&)>& other);

  private:
    void waiting_for(CheckStage stage)
    {
        if (target_.stage != nullptr) {
            target_.stage->store(stage);
        }
    }
    // A new tag for the next command: "A1", "A2", ...
    const std::string& next_tag()
    {
        tag_ = "A" + std::to_string(++tags_);
        return tag_;
    }
    bool ask_capabilities();
    // A string of the login as an argument: quoted, or a literal (sent up to its bytes, the
    // server's "+" awaited where needed); false when the wait failed or the server refused.
    bool add_string(WipedText& out, const char* text, bool* refused);
    // "<tag> <verb> <mailbox><rest>" CRLF, the target's mailbox as an atom, quoted or as a
    // literal: nothing once sent, else what ended it.
    std::optional<CheckOutcome> send_mailbox_command(const char* verb, const char* rest);
    // One AUTHENTICATE exchange with the client's message `encoded` (base64); a further "+" is
    // answered with `answer`, and with `challenge` read as OAuth2's error challenge.
    CheckOutcome authenticate(const char* mechanism, const WipedText& encoded, const char* answer,
                              bool challenge);
    CheckOutcome authenticate_plain();
    CheckOutcome authenticate_bearer(); // XOAUTH2 or OAUTHBEARER, as the target's auth asks
    CheckOutcome log_in();
    // One response as read() reads it; the numbers of an untagged SEARCH response are counted
    // into *numbers as they pass (-1 for any other response), and only the line's first
    // kImapLineLimit bytes are kept. False (failure() set) when none came.
    bool read_counting(long long* numbers);

    int sock_;
    const CheckTarget& target_;
    ImapLine line_;
    std::string tag_;
    int tags_ = 0;
    ImapCapabilities capabilities_;
    CheckOutcome failure_;
};
