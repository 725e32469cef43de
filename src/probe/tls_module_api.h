// The interface between the program and its TLS module (yotra-tls.so), which holds the TLS code
// on the system's GnuTLS and is loaded only when a check asks for TLS: an account without TLS
// never maps it. Plain C types only, so that the two sides need to agree on nothing else.
#pragma once

#include <cstddef>

extern "C" {

// The program's endable socket calls, which the module's reads and writes go through.
struct YotraTlsIo {
    long (*read_some)(int sock, void* buffer, std::size_t count);
    long (*send_some)(int sock, const void* bytes, std::size_t count);
};

enum YotraTlsResult {
    yotra_tls_secured = 0,     // the session stands
    yotra_tls_certificate = 1, // the server's certificate is not good for the host: the reason says why
    yotra_tls_failed = 2,      // no session (a version or cipher mismatch, a reset, ...): the reason
    yotra_tls_not_tls = 3,     // the server's first bytes are no TLS record: it speaks plain text here
};

inline constexpr int kYotraTlsApiVersion = 3;

struct YotraTlsApi {
    int version; // kYotraTlsApiVersion
    // Runs the handshake as a client over the connected sock, verifying the server's certificate
    // against the system's trust store and the authorities in the PEM bytes extra_trust (when
    // extra_size is not 0), and against host: a name (sent as SNI, without a trailing dot) or an
    // IPv4 or IPv6 literal (matched against the certificate's IP entries, no SNI). The parsed
    // authorities are freed once the server is verified: a session that lives for days holds
    // none of them. Returns the
    // session, or null with the result and the reason (plain words, at most reason_size - 1
    // characters) filled in.
    void* (*open)(int sock, const char* host, const char* extra_trust, std::size_t extra_size, int* result,
                  char* reason, std::size_t reason_size);
    int (*read_byte)(void* session, char* place); // 1, 0 at the end, negative on an error
    void (*write_bytes)(void* session, const char* bytes, std::size_t count);
    void (*close)(void* session); // close_notify, then frees and wipes the session
    // Decrypted bytes the session holds that no read has taken yet: a wait on the socket alone
    // would miss them.
    std::size_t (*pending)(void* session);
};

// The module's one exported symbol.
const YotraTlsApi* yotra_tls_api(const YotraTlsIo* io);
using YotraTlsApiFn = const YotraTlsApi* (*)(const YotraTlsIo* io);
}
