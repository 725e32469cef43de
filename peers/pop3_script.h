// The server's side of a POP3 conversation as a script of steps, and the player that plays
// one on a connected socket. The tests' scripted peer, the benchmarks' peer and the fuzz
// targets' feeder all serve their connections with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pop3 {

// One step of the server's side of a conversation.
struct Step {
    enum class Kind {
        Send,            // send `bytes` as they are
        SendSlowly,      // send `bytes` in pieces of `piece` bytes, waiting `gap` before each
        Flood,           // send `bytes` again and again, never reading, until the client goes
        ExpectLine,      // read one line from the client, up to and including its LF
        AnswerEveryLine, // for every line read, send `bytes`, until the client closes
        Hold,            // wait until the owner lets the conversation go on
        EndSending,      // shut the sending side: the client reads the end of the stream
        Close,           // close the connection; the script ends here
        Reset,           // abort the connection: the client's next read fails with a reset
        StaySilent,      // send nothing more; read until the client closes
    };
    Kind kind;
    std::string bytes;
    std::chrono::microseconds gap{0};
    std::size_t piece = 1;
};

Step send_line(const std::string& text); // text followed by CR LF
Step send_bytes(const std::string& bytes);
// Each piece is a send of its own, and so (the peer sends without delay) a TCP segment of its own.
Step send_slowly(const std::string& bytes, std::chrono::microseconds gap, std::size_t piece = 1);
Step flood(const std::string& bytes);
Step expect_line();
Step answer_every_line(const std::string& text); // each answer: text followed by CR LF
Step hold();
Step end_sending();
Step close_connection();
Step reset_connection();
Step stay_silent();

using Script = std::vector<Step>;

// The same script, from a hold step at its start: the connection is accepted and then waits.
Script held(Script script);

// What the player reports to its owner, and the hold it asks of it. Each has a default that
// does nothing (the hold lets the conversation go on at once).
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void received(const char* bytes, std::size_t count); // every byte, in order
    virtual void line(const std::string& line);                  // each line a step read
    virtual void client_closed();                                // end of stream or reset
    virtual void script_done();                                  // every step played
    // The hold step; false ends the conversation.
    virtual bool hold();
};

// Plays `script` on the connected socket `fd`; then, unless a step closed it, reads what the
// client still sends until it closes, and closes `fd`. When `stop_fd` is not -1, every wait
// also ends once it becomes readable, and the conversation with it.
void play(int fd, const Script& script, Observer& observer, int stop_fd = -1);

} // namespace pop3
