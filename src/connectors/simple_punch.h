#pragma once

#include "core/punch_record.h"

namespace connectors {

struct ConnectorServices;

// The SendKeys (kind 16) and ShellExec (kind 17) targets: each punch's text is typed into
// the window that has the keyboard focus, or run as a command line. They hold no resource;
// the handle is 0 while connected.
//
// Templates, read with the slot (a "<kind>@<slot name>" section applies), at connect (the
// default written when missing) and again for every punch: "SendKeys"/"Output" and
// "ShellExec"/"Command".

// The open operation of both kinds: reads the template and shows it in the chooser.
void OpenSimpleTarget(ConnectorServices& services, int slot);
// The close operation: handle -1.
void CloseSimpleTarget(ConnectorServices& services, int slot);
// Delivers one punch and shows the outcome in the slot's toggle. Keys are not typed while
// the program's own window has the focus; the punch counts as delivered then. False when the
// keys could not be typed or the command not started (reported).
bool SimplePunch(ConnectorServices& services, int slot, core::PunchRecord& record);

}  // namespace connectors
