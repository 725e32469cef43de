// Basic types of the window system stand-in. Widths follow the old system: handles and
// ULONG are 32 bits, message parameters are pointer-sized.
#pragma once

#include <cstdint>

using BOOL = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using BYTE = std::uint8_t;
using APIRET = ULONG;
using PSZ = char*;
using PCSZ = const char*;
using PVOID = void*;

using LHANDLE = std::uint32_t;
using HAB = LHANDLE;
using HMQ = LHANDLE;
using HWND = LHANDLE;
using HPS = LHANDLE;
using HBITMAP = LHANDLE;
using HMODULE = LHANDLE;
using TID = ULONG;
using ERRORID = ULONG;

using MPARAM = void*;
using MRESULT = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr LHANDLE NULLHANDLE = 0;

using PFNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);

// Packing helpers for message parameters, as the old headers had them.
inline MPARAM MPFROMLONG(ULONG l)
{
    return reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(l));
}
inline MPARAM MPFROM2SHORT(USHORT lo, USHORT hi)
{
    return MPFROMLONG(static_cast<ULONG>(lo) | (static_cast<ULONG>(hi) << 16));
}
inline ULONG LONGFROMMP(MPARAM mp)
{
    return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(mp));
}
inline USHORT SHORT1FROMMP(MPARAM mp)
{
    return static_cast<USHORT>(LONGFROMMP(mp) & 0xFFFF);
}
inline USHORT SHORT2FROMMP(MPARAM mp)
{
    return static_cast<USHORT>(LONGFROMMP(mp) >> 16);
}
inline MRESULT MRFROMLONG(ULONG l)
{
    return MPFROMLONG(l);
}
inline ULONG LONGFROMMR(MRESULT mr)
{
    return LONGFROMMP(mr);
}

struct POINTL {
    LONG x;
    LONG y;
};
using PPOINTL = POINTL*;

struct RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
};
using PRECTL = RECTL*;

struct QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
};
using PQMSG = QMSG*;

// The error information block: a fixed part followed by an array of offsets and the texts
// the offsets point to. All offsets count from the start of the block.
struct ERRINFO {
    ULONG cbFixedErrInfo;
    ERRORID idError;
    ULONG cDetailLevel;
    ULONG offaoffszMsg;
    ULONG offBinaryData;
};
using PERRINFO = ERRINFO*;
