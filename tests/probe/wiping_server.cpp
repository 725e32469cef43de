/*
 * Keeps a test's secret out of plain memory on the test's side of a mail login. Letters are stored
 * XORed with kSecretMask and unmasked one at a time while they are encoded. A thread then plays
 * the mail server from a fixed list of replies, taking one client line between them and wiping it.
 * A test starts the server, talks through client(), and calls finish() or lets the destructor do
 * so.
 */
#include "wiping_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mapped_file.h"

namespace probe_test {

std::vector<unsigned char> random_masked_letters(std::size_t size)
{
    // Every call reseeds with the process id, so two calls in one process give the same letters.
    std::srand(static_cast<unsigned>(::getpid()));
    std::vector<unsigned char> masked(size);
    for (unsigned char& c : masked) {
        c = static_cast<unsigned char>('a' + std::rand() % 26) ^ kSecretMask;
    }
    return masked;
}

std::vector<unsigned char> masked_base64(const std::string& head, const std::vector<unsigned char>& masked,
                                         const std::string& tail)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t size = head.size() + masked.size() + tail.size();
    const auto byte_at = [&](std::size_t at) -> unsigned {
        if (at < head.size()) {
            return static_cast<unsigned char>(head[at]);
        }
        if (at < head.size() + masked.size()) {
            return masked[at - head.size()] ^ kSecretMask;
        }
        return static_cast<unsigned char>(tail[at - head.size() - masked.size()]);
    };
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (i + k < size ? byte_at(i + k) : 0);
        }
        const std::size_t left = size - i;
        for (std::size_t k = 0; k < 4; ++k) {
            // One byte left gives two digits and "==", two give three digits and "=". For "a"
            // (0x61) the group is 0x610000, whose digits 24 and 16 make "YQ==".
            const char digit = k <= left ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
            out.push_back(static_cast<unsigned char>(digit) ^ kSecretMask);
        }
        group = 0;
    }
    return out;
}

WipingServer::~WipingServer()
{
    finish();
}

bool WipingServer::start(std::vector<std::string> replies)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) {
        ends_[0] = ends_[1] = -1;
        return false;
    }
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    // Set before the thread starts, which reads it without a lock.
    replies_ = std::move(replies);
    thread_ = std::thread([this] {
        char buf[256];
        const auto say = [&](const std::string& text) { (void)!::write(ends_[1], text.data(), text.size()); };
        // Reads one line of the client into buf, then wipes it.
        const auto hear = [&] {
            std::size_t n = 0;
            char byte = 0;
            while (n < sizeof buf && ::read(ends_[1], &byte, 1) == 1 && byte != '\n') {
                buf[n++] = byte;
            }
            byte = 0;
            // A plain memset could be dropped by the optimizer, as buf is not read afterwards.
            explicit_bzero(buf, sizeof buf);
        };
        for (std::size_t i = 0; i < replies_.size(); ++i) {
            if (i > 0) {
                hear();
            }
            say(replies_[i]);
        }
        ::close(ends_[1]);
    });
    return true;
}

void WipingServer::finish()
{
    // The client must have sent a line for each reply after the first, or the thread still sits in
    // read and the join waits.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (ends_[0] >= 0) {
        ::close(ends_[0]);
        ends_[0] = -1;
    }
}

std::vector<std::string> imap_replies_counting_one(const std::string& greeting, bool continuation)
{
    std::vector<std::string> replies{greeting + "\r\n"};
    // One reply more means one client line more: four lines are heard instead of three.
    if (continuation) {
        replies.push_back("+ go ahead\r\n");
    }
    replies.insert(replies.end(),
                   {"A1 OK\r\n", "* STATUS INBOX (MESSAGES 3 UNSEEN 1)\r\nA2 OK\r\n", "* BYE\r\nA3 OK\r\n"});
    return replies;
}

} // namespace probe_test
