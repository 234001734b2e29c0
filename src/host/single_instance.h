#pragma once

#include <string>

namespace host {

// One running instance per program folder: a lock file held for the run and a local
// socket on which the running instance hears "activate" from a second one.
class SingleInstance {
 public:
  // `folder` ends in "/"; `name` is the program's base name.
  SingleInstance(std::string folder, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock. False when another instance holds it (or the folder cannot hold a
  // lock file: then the instance goes on unguarded and `error()` tells why).
  bool Acquire();
  int error() const { return error_; }
  // Starts listening for a second instance (after Acquire succeeded); returns the
  // descriptor to watch, or -1.
  int Listen();
  // Reads one request from the listening socket; true when it asked for activation.
  bool TakeActivationRequest();
  // Asks the running instance to come to the front; false when it cannot be reached.
  bool ActivateRunningInstance() const;

 private:
  std::string LockPath() const { return folder_ + name_ + ".lock"; }
  std::string SocketPath() const;

  std::string folder_;
  std::string name_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int error_ = 0;
};

}  // namespace host
