// TLS over a probe run's socket: the server's certificate is always verified against the
// system's trust store (and the cafile's authorities) and the host, a name (sent as SNI) or an
// IP address. The work is done by the TLS module (yotra-tls.so, GnuTLS), loaded by start_tls and
// unloaded when the last session ends: an account without TLS never maps it, one with TLS only
// during its checks. The session's reads and writes use the connection's endable calls, so a
// killed run ends at once here too.
#pragma once

#include <string>

struct TlsStart {
    enum class Result {
        secured,     // the session stands; read_byte and write_bytes on the socket go through it
        certificate, // the server's certificate is not valid for the host: `reason` says why
        failed,      // no session: the handshake or the set-up failed (`reason`)
        not_tls,     // the server answered in plain text, not TLS (`reason` quotes it)
    };
    Result result = Result::failed;
    std::string reason;
};

// Runs the handshake over the connected sock as a client for `host`. cafile, when not empty,
// names one more file of trusted authorities, besides the system's, read here for this check
// (a file that cannot be read fails the start with its reason).
TlsStart start_tls(int sock, const std::string& host, const std::string& cafile);
// Ends the session of sock, if any: tells the server (close_notify), then frees and wipes it.
void end_tls(int sock);

// Where the TLS module is looked for, first to last: beside the running program (a build
// folder), then where it is installed. Tests, whose programs lie elsewhere, name it here
// before their first TLS check (null: back to the usual places).
void set_tls_module(const char* path);

// Gives back to the system the memory that the last session's thread left free in its malloc
// arena when it ended. Cheap when no session ended since the last call: for the window's tick.
void release_tls_memory();
