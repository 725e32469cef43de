// Resources bound to the program: bitmaps in their stored file form, dialog templates as data,
// and the dialog-include entry. The old system's linker bound them to the executable; here the
// process entry hands the program's table to the stand-in once, before the program runs.
#pragma once

#include <cstddef>

#include "pm/types.h"

constexpr ULONG RT_BITMAP = 2;
constexpr ULONG RT_DIALOG = 5;
constexpr ULONG RT_DLGINCLUDE = 11;

struct RESOURCE {
    ULONG type;
    ULONG id;
    const void* data;
    std::size_t size;
};

// One control of a dialog template, or the frame itself (the first item).
// Positions and sizes are dialog units from the lower-left corner of the parent.
struct DLGITEM {
    PCSZ window_class;
    ULONG id;
    PCSZ text;
    ULONG style;
    ULONG frame_flags;
    SHORT x;
    SHORT y;
    SHORT cx;
    SHORT cy;
};

// The data of an RT_DIALOG resource: the frame first, then its controls in template order.
struct DLGTEMPLATE {
    const DLGITEM* items;
    std::size_t count;
};

// Binds the program's resources (module NULLHANDLE). The table must outlive the program.
void PmBindResources(const RESOURCE* table, std::size_t count);

// The resource of a type and id of the bound table, or null.
const RESOURCE* PmFindResource(ULONG type, ULONG id);
