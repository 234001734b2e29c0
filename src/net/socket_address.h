#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tcp_socket.h"

// The address texts of the socket kinds (SIRAPv1, SIRAPv2, TcpIp): their defaults, how a
// slot's text becomes host, port and mode, the refused-port retry of SIRAPv1 and the texts
// shown and logged about an address. Pure functions; nothing here touches a socket.
namespace net {

// The port taken when the text has none or one outside 1 to 65535.
inline constexpr int kDefaultPort = 10000;

// The address text a slot of `kind` uses when its setting is missing; nothing for a kind
// that is no socket kind (SIRAPv1 has no source).
std::optional<std::string_view> DefaultAddressText(std::int32_t kind, bool source);

// What a slot's address text says.
struct SocketAddress {
  // The text without blanks, split at ":" (a SIRAPv1 target's third part is its zero time).
  std::vector<std::string> parts;
  std::string host;  // "localhost" for a listening source, whatever host was given
  int port = kDefaultPort;
  bool server = false;         // a listening source
  bool client_source = false;  // a source whose third part is "CLIENT" (any case)
};

// Reads the address text of a slot: blanks removed, split at ":", host and port taken. A
// source listens unless its third part is "CLIENT"; a target is always a client.
SocketAddress ParseAddressText(std::string_view text, bool source);

// The address used without a lookup: 0.0.0.0 for a listening source, 127.0.0.1 for
// "localhost" (any case); nothing when the host must be resolved.
std::optional<host::Ipv4Address> FixedAddress(const SocketAddress& address);

// The port to try after `port` was refused: a SIRAPv1 target on 10000 tries 10001 and one on
// 10001 tries 10000, once; nothing for other ports, other kinds or after the retry.
std::optional<int> RefusedPortRetry(std::int32_t kind, int port, bool retried);

// "host:port:SERVER" or "host:port:CLIENT": what a connected slot shows in its chooser.
std::string DisplayText(const SocketAddress& address);

// The log texts of connecting (the slot name leads each).
std::string SocketCreateText(std::string_view slot_name, const SocketAddress& address,
                             std::string_view dotted);
std::string RefusedPortRetryText(std::string_view slot_name, int port, int retry_port);
std::string PortNumberNoteText(std::int32_t kind);

}  // namespace net
