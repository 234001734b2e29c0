#include "host/serial_line_rate.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace host {

#if defined(__linux__) && defined(BOTHER) && defined(TCSETS2)

int SetAnyLineRate(int fd, int baud) {
  if (baud <= 0) return EINVAL;
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
  // BOTHER for both directions: the rates are taken from the speed fields.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

int GetLineRate(int fd, int& baud) {
  baud = 0;
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
  baud = static_cast<int>(tio.c_ospeed);
  return 0;
}

#else

int SetAnyLineRate(int, int) {
  return ENOTSUP;
}

int GetLineRate(int, int& baud) {
  baud = 0;
  return ENOTSUP;
}

#endif

}  // namespace host
