// Per-thread error information, as WinGetErrorInfo hands it out.
#pragma once

#include "pm/types.h"
#include "pmcore/driver.h"

namespace pmcore {

// Severity in the high 16 bits, code in the low 16 bits.
constexpr ERRORID SEVERITY_ERROR = 0x0008;
constexpr ERRORID make_error_id(ERRORID code)
{
    return (SEVERITY_ERROR << 16) | code;
}

constexpr ERRORID PMERR_INVALID_HWND = make_error_id(0x1001);
constexpr ERRORID PMERR_INVALID_HPS = make_error_id(0x207F);
constexpr ERRORID PMERR_RESOURCE_NOT_FOUND = make_error_id(0x100A);
constexpr ERRORID PMERR_INVALID_PARAMETER = make_error_id(0x1208);
constexpr ERRORID PMERR_NO_DESKTOP = make_error_id(0x1051);
constexpr ERRORID PMERR_NOT_IN_A_PM_SESSION = make_error_id(0x1051);
constexpr ERRORID PMERR_INSUFFICIENT_MEMORY = make_error_id(0x1052);
constexpr ERRORID PMERR_BITMAP_NOT_VALID = make_error_id(0x2055);
constexpr ERRORID PMERR_CALL_FAILED = make_error_id(0x1050);

// Records the calling thread's last error (id and text).
void set_error(ERRORID id, const char* text);
// Forgets it: WinGetErrorInfo then gives null.
void clear_error();

// Asks the driver whether this call of `call` is to fail. When it is, the thread's error
// information is set (or cleared, for a fault without it) and *rc gets the fault's code.
bool injected_failure(Call call, ULONG arg = 0, APIRET* rc = nullptr);

} // namespace pmcore
