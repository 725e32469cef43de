// The count in a reply to STAT (RFC 1939): "+OK nn mm", the number of messages and their size.
#pragma once

// 1 with the number of messages in *n_mail (held at the largest int when bigger); 0 when the
// reply is not a positive STAT reply with a count.
int stat_count(const char* reply, int* n_mail);
