// The status for a mail count: "no" / "mail", "one" / "mail", or the count over "mails".
#pragma once

// Publishes the status for n_mail waiting messages (see publish_status).
void publish_count(int n_mail);
