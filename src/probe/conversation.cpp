/*
 * Takes a new socket through name lookup, connection and implicit TLS, returning at the first step
 * that fails, and builds and sorts the outcomes that conversations hand back. The stage is stored
 * before each of these waits, so a watcher can still read the last one after the run has ended.
 */
#include "probe/conversation.h"

#include <algorithm>

#include "probe/name_lookup.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

using Kind = CheckOutcome::Kind;

CheckOutcome outcome_of(Kind kind, std::string line, std::string reason)
{
    CheckOutcome o;
    o.kind = kind;
    o.line = std::move(line);
    o.reason = std::move(reason);
    return o;
}

CheckOutcome sent_before_tls(const std::string& held)
{
    // As much as a reply line shows: enough to tell what was sent.
    constexpr std::size_t kShown = 199;
    const std::size_t end = held.find_first_of("\r\n");
    // Without CR or LF, end is npos and the other two bounds decide: 300 bytes on one line are
    // quoted as 199.
    return outcome_of(Kind::before_tls, held.substr(0, std::min({end, held.size(), kShown})));
}

bool ends_in_order(Kind kind)
{
    return kind != Kind::read_failed && kind != Kind::line_too_long;
}

bool refused_login(Kind kind)
{
    switch (kind) {
    case Kind::user_refused:
    case Kind::pass_refused:
    case Kind::login_refused:
    case Kind::login_disabled:
    case Kind::no_mechanism:
    case Kind::secret_failed:
    case Kind::account_refused:
        return true;
    default:
        return false;
    }
}

void waiting_for(const CheckTarget& target, CheckStage stage)
{
    if (target.stage != nullptr) {
        target.stage->store(stage);
    }
}

CheckOutcome tls_outcome(const TlsStart& start)
{
    switch (start.result) {
    case TlsStart::Result::certificate:
        return outcome_of(Kind::certificate, {}, start.reason);
    case TlsStart::Result::not_tls:
        return outcome_of(Kind::not_tls, {}, start.reason);
    case TlsStart::Result::secured:
    case TlsStart::Result::failed:
        break;
    }
    // A secured start would land here as well, so call this only after checking that the result is
    // something else.
    return outcome_of(Kind::tls_failed, {}, start.reason);
}

CheckOutcome reach_server(int sock, const CheckTarget& target)
{
    if (sock < 0) {
        return outcome_of(Kind::no_socket);
    }
    // A copy, because target is const and the lookup replaces only the IP address; the port stays
    // as given.
    sockaddr_in address = target.address;
    waiting_for(target, CheckStage::looking_up);
    if (!target.host.empty()) {
        std::string reason;
        const int found = look_up_name(target.host, &address.sin_addr, &reason);
        if (found < 0) {
            return outcome_of(Kind::ended);
        }
        if (found == 0) {
            return outcome_of(Kind::name_unknown, {}, reason);
        }
        address.sin_family = AF_INET;
    }
    waiting_for(target, CheckStage::connecting);
    if (connect_to_server(sock, address) < 0) {
        return outcome_of(Kind::connect_failed);
    }
    // With any other security value the connection is still plain text when reachable is returned.
    if (target.security == Security::tls) {
        waiting_for(target, CheckStage::handshake);
        if (const TlsStart start = start_tls(sock, target.host, target.cafile);
            start.result != TlsStart::Result::secured)
            return tls_outcome(start);
    }
    return outcome_of(Kind::reachable);
}
