/*
 * Pure helpers that turn a socket slot's address text into host, port and mode, pick the IPv4
 * addresses that need no lookup, choose the single refused-port retry and build the display and
 * log texts. ParseAddressText's result feeds FixedAddress, DisplayText and SocketCreateText, while
 * defaults and retry permission come from the port kind table.
 */
#include "net/socket_address.h"

#include <fmt/format.h>

#include "ports/port_kind.h"
#include "runtime/text.h"

namespace net {

std::optional<std::string_view> DefaultAddressText(std::int32_t kind, bool source) {
  const ports::KindInfo& info = ports::KindInfoOf(kind);
  const std::string_view text = source ? info.source_address : info.target_address;
  // An empty default in the kind's table means the kind has no address in that direction.
  if (text.empty()) return std::nullopt;
  return text;
}

SocketAddress ParseAddressText(std::string_view text, bool source) {
  SocketAddress address;
  std::string compact;
  for (const char c : text) {
    // Spaces and tabs are removed everywhere, not only at the ends, so "local host : 10000" reads
    // as "localhost:10000".
    if (c != ' ' && c != '\t') compact += c;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = compact.find(':', start);
    // At the last part colon is npos, and npos minus start as the length takes the rest of the
    // text. An empty text still gives one empty part, so parts[0] always exists.
    address.parts.push_back(compact.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const auto& parts = address.parts;
  address.client_source =
      source && parts.size() >= 3 && runtime::EqualsNoCase(parts[2], "CLIENT");
  address.server = source && !address.client_source;
  // A listening source's host is "localhost" whatever was given, and FixedAddress maps a listener
  // to 0.0.0.0.
  address.host = address.server ? "localhost" : parts[0];
  if (parts.size() >= 2) {
    const long long port = runtime::LeadingInteger(parts[1]);
    // A missing or out-of-range port keeps kDefaultPort; for example, "host:70000" stays on 10000.
    if (port >= 1 && port <= 65535) address.port = static_cast<int>(port);
  }
  return address;
}

std::optional<host::Ipv4Address> FixedAddress(const SocketAddress& address) {
  if (address.server) return host::kIpv4Any;
  if (runtime::EqualsNoCase(address.host, "localhost")) return host::kIpv4Loopback;
  return std::nullopt;
}

std::optional<int> RefusedPortRetry(std::int32_t kind, int port, bool retried) {
  if (!ports::KindInfoOf(kind).refused_port_retry || retried) return std::nullopt;
  if (port == 10000) return 10001;
  if (port == 10001) return 10000;
  return std::nullopt;
}

std::string DisplayText(const SocketAddress& address) {
  return fmt::format("{}:{}:{}", address.host, address.port,
                     address.server ? "SERVER" : "CLIENT");
}

std::string SocketCreateText(std::string_view slot_name, const SocketAddress& address,
                             std::string_view dotted) {
  return fmt::format("{}.SocketCreate: Host={}, IP={}, Port={}, Mode={}", slot_name,
                     address.host, dotted, address.port, address.server ? "SERVER" : "CLIENT");
}

std::string RefusedPortRetryText(std::string_view slot_name, int port, int retry_port) {
  return fmt::format("{}.SocketConnect: Failed to connect on port {}, retrying on {}...",
                     slot_name, port, retry_port);
}

std::string PortNumberNoteText(std::int32_t kind) {
  return fmt::format(
      "NOTE: Possibly you need to define the correct port-number for the socket?\n"
      "Please read the comments in the INI-file (section [{}]) for details!",
      ports::KindName(kind));
}

}  // namespace net
