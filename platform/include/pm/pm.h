// Everything the program may use of the window system stand-in.
#pragma once

#include "pm/dos.h"
#include "pm/gpi.h"
#include "pm/resources.h"
#include "pm/types.h"
#include "pm/win.h"
