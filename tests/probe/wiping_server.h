// The pieces of a test that a secret leaves no copy behind: secrets made and encoded only in
// masked form, and a server that wipes what it reads, so that the only copies the search could
// find are the program's.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace probe_test {

// `size` random lowercase letters, masked (kSecretMask).
std::vector<unsigned char> random_masked_letters(std::size_t size);

// The base64 of head, the masked bytes and tail, masked digit by digit as it is made.
std::vector<unsigned char> masked_base64(const std::string& head, const std::vector<unsigned char>& masked,
                                         const std::string& tail);

// The server's side of a conversation over a socket pair, on a thread of its own: it says the
// first reply, then hears one line (into a buffer it wipes) before each further reply, and
// closes its end after the last.
class WipingServer {
  public:
    WipingServer() = default;
    WipingServer(const WipingServer&) = delete;
    WipingServer& operator=(const WipingServer&) = delete;
    ~WipingServer();

    // False when the socket pair could not be made.
    bool start(std::vector<std::string> replies);
    // The program's end, non-blocking.
    int client() const { return ends_[0]; }
    // Waits for the server to close its end and closes the program's.
    void finish();

  private:
    int ends_[2] = {-1, -1};
    std::vector<std::string> replies_;
    std::thread thread_;
};

// The replies of an IMAP server that takes the login after `greeting` (with a continuation
// first when asked) and counts one unread message in INBOX.
std::vector<std::string> imap_replies_counting_one(const std::string& greeting, bool continuation);

} // namespace probe_test
