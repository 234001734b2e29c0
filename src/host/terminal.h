#pragma once

namespace host {

// The descriptor is a terminal (an operator may be looking at it).
bool IsTerminal(int fd);

}  // namespace host
