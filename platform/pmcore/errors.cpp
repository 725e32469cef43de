// Error information: the last window-system error of each thread, handed out as one block
// (fixed part, an array of offsets, then the text), all offsets from the block's start.
#include "pmcore/errors.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "pm/win.h"

namespace pmcore {
namespace {

// Remembers one error per thread and packs it on request into a single heap block that the caller
// frees. A new error replaces the previous one, and reading it in either form leaves it in place.
// Injected failures use the same record, so callers see them as they would real ones.
struct LastError {
    bool present = false;
    ERRORID id = 0;
    std::string text;
};

thread_local LastError last_error;

const char* call_name(Call call)
{
    switch (call) {
    case Call::WinInitialize:
        return "WinInitialize";
    case Call::WinCreateMsgQueue:
        return "WinCreateMsgQueue";
    case Call::WinRegisterClass:
        return "WinRegisterClass";
    case Call::WinCreateStdWindow:
        return "WinCreateStdWindow";
    case Call::WinSetWindowPos:
        return "WinSetWindowPos";
    case Call::WinBeginPaint:
        return "WinBeginPaint";
    case Call::GpiLoadBitmap:
        return "GpiLoadBitmap";
    case Call::DosSleep:
        return "DosSleep";
    case Call::BeginThread:
        return "_beginthread";
    case Call::DosKillThread:
        return "DosKillThread";
    }
    return "?";
}

} // namespace

void set_error(ERRORID id, const char* text)
{
    // A null text becomes an empty one, as std::string must not be built from null.
    last_error = {true, id, text != nullptr ? text : ""};
}

void clear_error()
{
    last_error = {};
}

// Returns true when the driver wants this call to fail; the caller must then give up at once. rc
// is written only in that case and may be null.
bool injected_failure(Call call, ULONG arg, APIRET* rc)
{
    const Fault f = driver().fault(call, arg);
    if (!f.fail) {
        return false;
    }
    if (f.with_error_info) {
        set_error(PMERR_CALL_FAILED, (std::string(call_name(call)) + " failed (injected).").c_str());
    } else {
        // Otherwise an error from an earlier call would pass for this one's.
        clear_error();
    }
    if (rc != nullptr) {
        *rc = f.rc;
    }
    return true;
}

} // namespace pmcore

// Null means that no error is recorded or that memory ran out.
PERRINFO WinGetErrorInfo(HAB)
{
    const auto& e = pmcore::last_error;
    if (!e.present) {
        return nullptr;
    }
    // The offset array has one entry. ERRINFO is five 4-byte fields, so the entry sits at 20 and
    // the text at 24; "abc" with its terminator makes a block of 28 bytes.
    const std::size_t offsets_at = sizeof(ERRINFO);
    const std::size_t text_at = offsets_at + sizeof(ULONG);
    auto* block = static_cast<unsigned char*>(std::calloc(1, text_at + e.text.size() + 1));
    if (block == nullptr) {
        return nullptr;
    }
    ERRINFO head{};
    head.cbFixedErrInfo = sizeof(ERRINFO);
    head.idError = e.id;
    head.cDetailLevel = 0;
    head.offaoffszMsg = static_cast<ULONG>(offsets_at);
    head.offBinaryData = 0;
    std::memcpy(block, &head, sizeof head);
    const auto text_offset = static_cast<ULONG>(text_at);
    std::memcpy(block + offsets_at, &text_offset, sizeof text_offset);
    std::memcpy(block + text_at, e.text.c_str(), e.text.size() + 1);
    return reinterpret_cast<PERRINFO>(block);
}

// Null is accepted, since free ignores it.
BOOL WinFreeErrorInfo(PERRINFO info)
{
    std::free(info);
    return TRUE;
}

ERRORID WinGetLastError(HAB)
{
    return pmcore::last_error.present ? pmcore::last_error.id : 0;
}
