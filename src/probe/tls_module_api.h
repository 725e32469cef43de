// The interface between the program and its TLS module (yotra-tls.so), which holds mbedTLS and
// is loaded only when a check asks for TLS: an account without TLS never maps it. Plain C types
// only, so that the two sides need to agree on nothing else.
#pragma once

#include <cstddef>

extern "C" {

// The program's endable socket calls, which the module's reads and writes go through.
struct YotraTlsIo {
    long (*read_some)(int sock, void* buffer, std::size_t count);
    long (*send_some)(int sock, const void* bytes, std::size_t count);
};

enum YotraTlsResult { yotra_tls_secured = 0, yotra_tls_certificate = 1, yotra_tls_failed = 2 };

inline constexpr int kYotraTlsApiVersion = 1;

struct YotraTlsApi {
    int version; // kYotraTlsApiVersion
    // Runs the handshake as a client for host over the connected sock, verifying the server's
    // certificate against the authorities in system_store and (when not null) cafile, and the
    // host name. Returns the session, or null with the result and the reason filled in.
    void* (*open)(int sock, const char* host, const char* system_store, const char* cafile, int* result,
                  char* reason, std::size_t reason_size);
    int (*read_byte)(void* session, char* place); // 1, 0 at the end, negative on an error
    void (*write_bytes)(void* session, const char* bytes, std::size_t count);
    void (*close)(void* session); // close_notify, then frees and wipes the session
};

// The module's one exported symbol.
const YotraTlsApi* yotra_tls_api(const YotraTlsIo* io);
using YotraTlsApiFn = const YotraTlsApi* (*)(const YotraTlsIo* io);
}
