#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The inbound connections of a listening socket source (and the own socket of a source that
// connects as a client), in the order they came, with the texts that show their count.
namespace net {

class InboundConnections {
 public:
  // More connections than this are refused: a peer that opens connections without end must
  // not starve the others or use up the program's descriptors.
  static constexpr std::size_t kMaxConnections = 64;

  // Adds a socket; false (nothing added) when kMaxConnections are open already or the socket
  // is there. A refused connection is accepted and closed at once with the refusal logged,
  // so that its peer learns of it instead of waiting in the listener's backlog.
  bool Add(int socket_id);
  // Forgets a socket; false when it was not there.
  bool Remove(int socket_id);
  bool Contains(int socket_id) const;
  // The oldest connection (the first to close when all are closed).
  std::optional<int> First() const;
  // The sockets in the order they came.
  const std::vector<int>& Ids() const { return ids_; }
  std::size_t Count() const { return ids_.size(); }
  bool Full() const { return ids_.size() >= kMaxConnections; }

 private:
  std::vector<int> ids_;
};

// The radio registry key of an inbound connection: "Socket$" and the identifier in at
// least six digits ("Socket$000123").
std::string RegistryKey(int socket_id);

// The chooser text of a listening source with `count` inbound connections: the display text
// and the count in parentheses ("localhost:10000:SERVER (2)").
std::string CountChooserText(std::string_view display_text, std::size_t count);
// Its tool tip: "SIRAPv2: localhost:10000:SERVER (currently 1 inbound connection)".
std::string CountToolTip(std::int32_t kind, std::string_view display_text, std::size_t count);

// The log line of a connection refused because kMaxConnections are open (warning colour).
std::string RefusedConnectionText(std::string_view slot_name, std::string_view dotted,
                                  unsigned peer_port);

}  // namespace net
