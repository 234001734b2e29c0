#pragma once

#include <functional>

#include "duvuv/radio_registry.h"

namespace runtime {
class Log;
}
namespace ports {
class SlotTable;
}
namespace si {
class SiMessages;
}

namespace duvuv {

// The operator's mouse actions on the panel of stations and radios: a line deleted, a radio
// or device pinged.
class RadioPanelActions {
 public:
  struct Services {
    RadioRegistry& registry;
    runtime::Log& log;
    ports::SlotTable& slots;
    si::SiMessages& messages;
  };
  explicit RadioPanelActions(Services services) : s_(services) {}

  // The gateway command 0x11 that follows a radio's ping, through the connection `socket`
  // (-1: the serial line); not set: the ping goes alone.
  std::function<void(int socket)> gateway_command_11;

  // Removes the entry with its facts; the header line stays.
  void Delete(const RegistryKey& key);
  // On a TinyMesh or TcpIp source: a radio other than the gateway gets a ping addressed to
  // it (through its socket when it has one) and the gateway command 0x11; another entry that
  // came through a socket an unaddressed ping on that socket. On a ComSiEP source the
  // "Microgate" line gets the source's ping. Anything else: a note why nothing was sent.
  void Ping(const RegistryKey& key);

 private:
  // The socket an entry came through: its "$Socket" fact or its own connection's key.
  int SocketOf(const RegistryKey& key) const;
  void Note(const std::string& name, const std::string& why);

  Services s_;
};

}  // namespace duvuv
