#pragma once

#include <string>

namespace connectors {

struct WebSourceServices;

// The SiLive source (kind 6): polls the SPORTident Live API for the stamps of one event.
class LiveApiSource {
 public:
  explicit LiveApiSource(WebSourceServices& services);

  // Connect (slot 0).
  void Open(int slot);
  // Disconnect: answers of requests still running are ignored.
  void Close(int slot);
  // One poll, when the ping-due flag asks for it.
  void Poll();
  // "[<id>] <name>" once connected; empty before.
  const std::string& DisplayName() const { return display_name_; }

 private:
  WebSourceServices& s_;
  std::string display_name_;
};

}  // namespace connectors
