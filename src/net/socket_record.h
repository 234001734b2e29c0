#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/tcp_socket.h"
#include "net/inbound_connections.h"
#include "net/sirap_receive_buffer.h"
#include "net/socket_address.h"
#include "net/tcpip_source_receive.h"
#include "ports/slot_table.h"

namespace net {

// One connection of a socket source: an accepted peer, or the source's own socket when it
// connects as a client. Each keeps its own bytes, so two peers' messages never mix.
struct InboundPeer {
  host::TcpSocket socket;  // empty for the source's own socket (the record holds that one)
  std::string dotted;
  // SIRAPv2 source: the messages this peer has sent, cut apart.
  std::unique_ptr<SirapReceiveBuffer> sirap;
  // TcpIp source: what this peer sent that is not taken yet.
  ConnectionBuffer tcpip;
};

// The socket record of a connected socket slot, owned by the slot.
struct SocketRecord final : ports::PortResource {
  SocketAddress address;
  // "host:port:SERVER" or "host:port:CLIENT".
  std::string display_text;
  // SIRAP: the zero time (a fraction of a day, SIRAPv1 only) and the finish translation.
  double zero_time = 0;
  bool translate = false;
  // SIRAP and binary TcpIp: traffic is bytes (logged in hex) and no answer is awaited.
  bool binary = false;
  // The slot's own socket: the client's connection or the listening socket.
  host::TcpSocket socket;
  // A source's connections in the order they came, and each one's state by identifier.
  InboundConnections inbound;
  std::map<int, InboundPeer> peers;

  // The socket of an identifier: the slot's own or an inbound peer's; null when neither.
  host::TcpSocket* SocketOf(int id) {
    if (id == socket.Id()) return &socket;
    auto it = peers.find(id);
    return it != peers.end() ? &it->second.socket : nullptr;
  }
};

// The socket record of a slot, or null when the slot holds none.
inline SocketRecord* SocketRecordOf(ports::SlotTable& slots, int slot) {
  return dynamic_cast<SocketRecord*>(slots.slot(slot).resource.get());
}

}  // namespace net
