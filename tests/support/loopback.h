#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

// Loopback TCP peers for wire tests of the socket kinds: a listening test server that plays
// event software or another relay, and test clients that connect to the program's sources.
namespace testing_support {

namespace loopback_detail {

inline int Bind(int port, bool any) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace loopback_detail

// A port that nothing on this machine uses now (the system's choice of a free port).
inline int FreePort() {
  int fd = loopback_detail::Bind(0, true);
  if (fd < 0) return -1;
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Whether a port can be listened on now (on every address).
inline bool PortIsFree(int port) {
  int fd = loopback_detail::Bind(port, true);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// One end of a TCP connection on loopback.
class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  ~LoopbackConnection() { Close(); }
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  // Connects to 127.0.0.1:port; false when refused.
  static LoopbackConnection Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      int on = 1;  // each write goes out as its own segment, so a split stays a split
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return LoopbackConnection(fd);
  }

  bool ok() const { return fd_ >= 0; }

  bool Write(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }

  // Reads until `count` bytes have come, the peer closed or `timeout_ms` passed.
  std::string Read(std::size_t count, int timeout_ms = 5000) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fd_ >= 0 && out.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, loopback_detail::MillisecondsLeft(deadline)) <= 0) break;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - out.size()), 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Reads up to and including `end` (for example "\r\n"); what came when it did not.
  std::string ReadUntil(std::string_view end, int timeout_ms = 5000) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fd_ >= 0 && (out.size() < end.size() || !out.ends_with(end))) {
      std::string byte = Read(1, loopback_detail::MillisecondsLeft(deadline));
      if (byte.empty()) break;
      out += byte;
    }
    return out;
  }

  // True when the peer has closed (waits at most `timeout_ms`; bytes that came are dropped).
  bool WaitClosed(int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fd_ >= 0 && !closed_) {
      if (loopback_detail::MillisecondsLeft(deadline) == 0) break;
      Read(1 << 16, loopback_detail::MillisecondsLeft(deadline));
    }
    return closed_;
  }

  // Sends nothing more (the other end reads the end of stream) and still reads.
  bool ShutdownWrite() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// A test server listening on a port of 127.0.0.1.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(int port) { Listen(port); }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool Listen(int port) {
    Close();
    fd_ = loopback_detail::Bind(port, false);
    if (fd_ >= 0 && ::listen(fd_, 128) != 0) Close();
    return fd_ >= 0;
  }
  bool ok() const { return fd_ >= 0; }

  // The next connection, or one that is not ok() after `timeout_ms`.
  LoopbackConnection Accept(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return LoopbackConnection();
    return LoopbackConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace testing_support
