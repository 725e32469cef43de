/*
 * Keeps the account last stored by a check apart from the one set at the start, and words an
 * account for display. One mutex guards the optional copy; while that is empty, callers get
 * account_record, which is assigned elsewhere without this lock and so must be set before other
 * threads call in.
 */
#include "core/account_record.h"

#include <arpa/inet.h>

#include <mutex>
#include <optional>

namespace {
std::mutex latest_lock;
std::optional<AccountRecord> latest;
} // namespace

AccountRecord latest_account()
{
    std::lock_guard lock(latest_lock);
    return latest ? *latest : account_record;
}

bool store_latest_account(const AccountRecord& account)
{
    std::lock_guard lock(latest_lock);
    // Compared before the assignment overwrites the old value. A first store equal to the start's
    // account returns false, yet still fills latest.
    const bool changed = account != (latest ? *latest : account_record);
    latest = account;
    return changed;
}

void forget_latest_account()
{
    std::lock_guard lock(latest_lock);
    latest.reset();
}

std::string mode_name(const AccountRecord& account)
{
    if (!account.present) {
        return "the conversation of yotra33.ini alone";
    }
    if (account.protocol == Protocol::maildir) {
        return "the Maildir " + account.path;
    }
    if (account.protocol == Protocol::mbox) {
        return "the mbox " + account.path;
    }
    // Both local protocols have returned above, so anything but imap is pop3 here.
    const bool imap = account.protocol == Protocol::imap;
    switch (account.security) {
    case Security::tls:
        return imap ? "IMAP over TLS" : "POP3 over TLS";
    case Security::starttls:
        return imap ? "IMAP with STARTTLS" : "POP3 with STLS";
    case Security::none:
        break;
    }
    return imap ? "IMAP without TLS" : "POP3 without TLS";
}

std::string server_name(const AccountRecord& account, const sockaddr_in& server)
{
    if (account.present && local_protocol(account.protocol)) {
        return account.path;
    }
    if (account.present && !account.host.empty()) {
        return account.host;
    }
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &server.sin_addr, dotted, sizeof dotted);
    return dotted;
}
