// The account dialog template and the dialog-include entry that names the id header.
#pragma once

#include "pm/resources.h"

extern const DLGTEMPLATE account_dialog_template;
extern const char account_dialog_include[]; // "nolp.h"
