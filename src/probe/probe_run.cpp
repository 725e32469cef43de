// The probe thread: one check of the mailbox, in the conversation the account asks for.
#include "core/connection_setting.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/classic_conversation.h"
#include "probe/modern_conversation.h"
#include "probe/socket.h"

void nolp(void* arg)
{
    publish_running();
    const HWND hwnd = *static_cast<const HWND*>(arg);
    const int sock = open_socket();
    // A connection file asks for the conversation of today's servers instead.
    if (connection_setting.present) {
        check_modern(sock, hwnd);
    } else {
        classic_conversation(sock, hwnd);
    }
    close_socket(sock);
    publish_end(hwnd);
}
