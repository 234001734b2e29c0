/*
 * Keeps the socket identifiers of a source's inbound connections in a vector in arrival order,
 * refusing an addition when the limit is reached or the identifier is already there, and formats
 * the texts that show those connections. Every lookup is a linear search, which stays short
 * because the list never grows past kMaxConnections.
 */
#include "net/inbound_connections.h"

#include <fmt/format.h>

#include <algorithm>

#include "ports/port_kind.h"

namespace net {

bool InboundConnections::Add(int socket_id) {
  // Full is checked first, so a full list also refuses a known socket; both cases give the same
  // false.
  if (Full() || Contains(socket_id)) return false;
  ids_.push_back(socket_id);
  return true;
}

bool InboundConnections::Remove(int socket_id) {
  // Add keeps identifiers unique, so erasing the first match removes the only one.
  const auto it = std::find(ids_.begin(), ids_.end(), socket_id);
  if (it == ids_.end()) return false;
  ids_.erase(it);
  return true;
}

bool InboundConnections::Contains(int socket_id) const {
  return std::find(ids_.begin(), ids_.end(), socket_id) != ids_.end();
}

std::optional<int> InboundConnections::First() const {
  if (ids_.empty()) return std::nullopt;
  return ids_.front();
}

std::string RegistryKey(int socket_id) { return fmt::format("Socket${:06d}", socket_id); }

std::string CountChooserText(std::string_view display_text, std::size_t count) {
  return fmt::format("{} ({})", display_text, count);
}

std::string CountToolTip(std::int32_t kind, std::string_view display_text, std::size_t count) {
  // The closing parenthesis is part of the plural choice: a count of 1 gives "connection)", any
  // other count, 0 included, "connections)".
  return fmt::format("{}: {} (currently {} inbound connection{}", ports::KindName(kind),
                     display_text, count, count == 1 ? ")" : "s)");
}

std::string RefusedConnectionText(std::string_view slot_name, std::string_view dotted,
                                  unsigned peer_port) {
  return fmt::format(
      "{}.SocketAccept.WARNING: Refused the connection of IP={}, Port={}: already {} inbound "
      "connections!",
      slot_name, dotted, peer_port, InboundConnections::kMaxConnections);
}

}  // namespace net
