#pragma once

namespace host {

// Line rates beyond the fixed list of termios speed constants (12345 baud, 250000 baud, ...)
// through the kernel's termios2 interface. These live apart from serial_device.cpp because
// the kernel's termios2 header cannot be included together with the C library's <termios.h>.

// Sets input and output rate of the open line `fd` to `baud`, any positive rate; the other
// line settings are kept. 0, or the errno of the failure (ENOTSUP off Linux).
int SetAnyLineRate(int fd, int baud);
// The output rate the driver reports for the line (after it rounded or clamped the rate
// asked for) in `baud`. 0, or the errno of the failure (ENOTSUP off Linux).
int GetLineRate(int fd, int& baud);

}  // namespace host
