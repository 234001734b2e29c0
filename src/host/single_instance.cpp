#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

namespace host {
namespace {

constexpr char kActivate[] = "activate\n";

// Fills a socket address; a path too long for sun_path uses the abstract namespace.
socklen_t MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  std::string abstract = "zeb-duvuv-" + std::to_string(std::hash<std::string>{}(path));
  std::memcpy(address.sun_path + 1, abstract.c_str(), abstract.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
}

}  // namespace

SingleInstance::SingleInstance(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(SocketPath().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SingleInstance::SocketPath() const { return folder_ + name_ + ".sock"; }

bool SingleInstance::Acquire() {
  lock_fd_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    error_ = errno;
    return true;  // no lock possible here: nothing to contend with either
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  error_ = errno;
  ::close(lock_fd_);
  lock_fd_ = -1;
  return error_ != EWOULDBLOCK;
}

int SingleInstance::Listen() {
  if (lock_fd_ < 0) return -1;
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  sockaddr_un address{};
  socklen_t length = MakeAddress(SocketPath(), address);
  ::unlink(SocketPath().c_str());  // left by a run that ended without cleaning up
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  return listen_fd_;
}

bool SingleInstance::TakeActivationRequest() {
  int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  char buffer[32] = {};
  pollfd p{client, POLLIN, 0};
  ssize_t n = ::poll(&p, 1, 1000) > 0 ? ::read(client, buffer, sizeof buffer - 1) : 0;
  ::close(client);
  return n > 0 && std::strncmp(buffer, kActivate, sizeof kActivate - 1) == 0;
}

bool SingleInstance::ActivateRunningInstance() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  socklen_t length = MakeAddress(SocketPath(), address);
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::write(fd, kActivate, sizeof kActivate - 1) == sizeof kActivate - 1;
  ::close(fd);
  return sent;
}

}  // namespace host
