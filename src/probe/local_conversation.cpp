#include "probe/local_conversation.h"

#include "probe/maildir_count.h"
#include "probe/mbox_count.h"

CheckOutcome local_conversation(const CheckTarget& target)
{
    waiting_for(target, CheckStage::reading);
    if (target.protocol == Protocol::maildir) {
        return count_maildir(target.path, target.mailbox);
    }
    return count_mbox(target.path);
}
