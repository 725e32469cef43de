/*
 * Builds a check's target from the account record, and adds the login in a separate step, so a
 * target can exist before any secret is fetched.
 */
#include "probe/check_target.h"

CheckTarget check_target(const AccountRecord& account, const sockaddr_in& server)
{
    CheckTarget target;
    target.address = server;
    if (!account.present) {
        target.classic = true;
        return target;
    }
    target.protocol = account.protocol;
    target.mailbox = account.mailbox;
    target.security = account.security;
    target.host = account.host;
    target.cafile = account.cafile;
    target.path = account.path;
    return target;
}

SecretResult take_login(CheckTarget& target, const AccountRecord& account, const char* user,
                        const char* stored_pass)
{
    SecretResult secret = obtain_secret(account, stored_pass);
    if (secret.taken()) {
        target.user = user;
        // A borrowed pointer: the caller has to keep the returned result for as long as it uses
        // target.pass.
        target.pass = secret.text();
        target.auth = account.auth;
    }
    return secret;
}
