#include "pty.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station_sim {

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
}

bool Pty::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  char name[128];
  if (master_ < 0 || ::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(master_, F_SETFL, O_NONBLOCK) != 0 || ::grantpt(master_) != 0 ||
      ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    error = fmt::format("cannot create a pseudo-terminal: {}", std::strerror(errno));
    return false;
  }
  slave_path_ = name;
  // On a pty master the line settings apply to the slave: raw bytes, no echo.
  termios settings{};
  if (::tcgetattr(master_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B38400);
    ::tcsetattr(master_, TCSANOW, &settings);
  }
  // Opening and closing the slave once makes the master report a hang-up until a peer
  // opens it, so that PeerConnected() means the same before the first peer and after one.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0) {
    error = fmt::format("cannot open {}: {}", slave_path_, std::strerror(errno));
    return false;
  }
  ::close(slave);
  return true;
}

bool Pty::PeerConnected() const {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

int Pty::Read(std::string& out) {
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EINTR) continue;
    return errno;
  }
}

long Pty::Write(std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace station_sim
