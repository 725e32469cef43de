// The account module's calls in one include: the settings step, the server address and the
// account dialog.
#pragma once

#include "account/dialog.h"
#include "account/host.h"
#include "account/settings_step.h"
