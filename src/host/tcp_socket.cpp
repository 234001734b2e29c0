#include "host/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace host {
namespace {

sockaddr_in SocketAddress(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, address.data(), address.size());
  return sa;
}

Ipv4Address AddressOf(const sockaddr_in& sa) {
  Ipv4Address address{};
  std::memcpy(address.data(), &sa.sin_addr, address.size());
  return address;
}

int ResolverError(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return ENXIO;
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_ADDRFAMILY:
      return EAFNOSUPPORT;
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_SYSTEM:
      return errno != 0 ? errno : EIO;
    default:
      return EINVAL;
  }
}

}  // namespace

std::string Ipv4Text(const Ipv4Address& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, address.data(), text, sizeof text);
  return text;
}

int ResolveIpv4(const std::string& name, Ipv4Address& address) {
  if (name.empty()) return ENXIO;
  if (inet_pton(AF_INET, name.c_str(), address.data()) == 1) return 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  errno = 0;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return ResolverError(rc);
  int error = ENXIO;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sa{};
      std::memcpy(&sa, entry->ai_addr, sizeof sa);
      address = AddressOf(sa);
      error = 0;
      break;
    }
    if (entry->ai_family == AF_INET6) error = EAFNOSUPPORT;
  }
  freeaddrinfo(list);
  return error;
}

std::string ReverseLookup(const Ipv4Address& address) {
  const sockaddr_in sa = SocketAddress(address, 0);
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return "";
  }
  return std::string(name, strnlen(name, sizeof name));
}

TcpSocket::~TcpSocket() {
  Close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int TcpSocket::Create() {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd_ < 0 ? errno : 0;
}

int TcpSocket::StartConnect(const Ipv4Address& address, std::uint16_t port) {
  if (const int error = Create(); error != 0) return error;
  const sockaddr_in sa = SocketAddress(address, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  return errno == EINPROGRESS ? 0 : errno;
}

int TcpSocket::FinishConnect(int timeout_ms) {
  if (fd_ < 0) return EBADF;
  pollfd watch{fd_, POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&watch, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return errno;
  if (rc == 0) return EINPROGRESS;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int TcpSocket::Listen(const Ipv4Address& address, std::uint16_t port, int backlog) {
  if (const int error = Create(); error != 0) return error;
  const int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
  const sockaddr_in sa = SocketAddress(address, port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return errno;
  if (::listen(fd_, backlog) != 0) return errno;
  return 0;
}

int TcpSocket::Accept(TcpSocket& peer, Ipv4Address& peer_address, std::uint16_t& peer_port) {
  if (fd_ < 0) return EBADF;
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  int fd;
  do {
    fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  peer = TcpSocket(fd);
  peer_address = AddressOf(sa);
  peer_port = ntohs(sa.sin_port);
  return 0;
}

std::uint16_t TcpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

int TcpSocket::Send(std::string_view data, std::size_t& sent) {
  sent = 0;
  if (fd_ < 0) return EBADF;
  if (data.empty()) return 0;
  ssize_t n;
  do {
    n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
  sent = static_cast<std::size_t>(n);
  return 0;
}

int TcpSocket::Receive(std::string& out, std::size_t max_bytes, bool& closed) {
  closed = false;
  if (fd_ < 0) return EBADF;
  if (max_bytes == 0) return 0;
  const std::size_t before = out.size();
  out.resize(before + max_bytes);
  ssize_t n;
  do {
    n = ::recv(fd_, out.data() + before, max_bytes, 0);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  out.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) return (error == EAGAIN || error == EWOULDBLOCK) ? 0 : error;
  closed = n == 0;
  return 0;
}

int TcpSocket::Waiting(std::size_t& count) const {
  count = 0;
  if (fd_ < 0) return EBADF;
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0) return errno;
  count = waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
  return 0;
}

bool TcpSocket::PeerClosed() const {
  if (fd_ < 0) return true;
  pollfd watch{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) <= 0) return false;
  if ((watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if ((watch.revents & POLLIN) == 0) return false;
  // Readable: bytes wait, or the end of stream. A look that leaves the bytes where they are
  // (an answer still to be read) tells which.
  char byte = 0;
  ssize_t n;
  do {
    n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int TcpSocket::ShutdownReceive() {
  if (fd_ < 0) return EBADF;
  return ::shutdown(fd_, SHUT_RD) == 0 ? 0 : errno;
}

int TcpSocket::Close() {
  if (fd_ < 0) return 0;
  ::shutdown(fd_, SHUT_RDWR);  // fails harmlessly on a socket never connected
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace host
