#include "host/terminal.h"

#include <unistd.h>

namespace host {

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

}  // namespace host
