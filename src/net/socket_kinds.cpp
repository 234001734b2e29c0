/*
 * Registers the SIRAP kinds first, then the TcpIp kind, into one table.
 */
#include "net/socket_kinds.h"

namespace net {

void RegisterSocketKinds(ports::PortKindTable& table, SocketKindServices& services) {
  RegisterSirapKinds(table, services);
  RegisterTcpIpKind(table, services);
}

}  // namespace net
