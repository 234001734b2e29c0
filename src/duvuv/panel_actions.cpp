#include "duvuv/panel_actions.h"

#include <string_view>

#include "duvuv/panel_text.h"
#include "duvuv/radio_key.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "si/si_messages.h"

namespace duvuv {
namespace {

constexpr int kPingBytes = 53;
constexpr char kSocketEntry[] = "Socket$";

}  // namespace

void RadioPanelActions::Delete(const RegistryKey& key) { s_.registry.Remove(key); }

int RadioPanelActions::SocketOf(const RegistryKey& key) const {
  // A socket number as text; -1 for anything else (a fact left empty, say).
  auto number = [](std::string_view digits) {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return -1;
    return std::stoi(std::string(digits));
  };
  const std::string text = KeyText(key);
  if (auto socket = s_.registry.Info(RegistryKey{"$Socket" + text})) return number(*socket);
  // An inbound connection's own line: "Socket$" and its number ("Socket$" alone is the
  // converters' heartbeat line, which has no connection of its own).
  if (text.starts_with(kSocketEntry))
    return number(std::string_view(text).substr(std::string_view(kSocketEntry).size()));
  return -1;
}

void RadioPanelActions::Note(const std::string& name, const std::string& why) {
  s_.log.LogMessage("Source.Ping: " + PrintableText(name) + ": " + why, true,
                    runtime::colour::kWarning);
}

void RadioPanelActions::Ping(const RegistryKey& key) {
  const auto entry = s_.registry.seen().find(key);
  if (entry == s_.registry.seen().end() || key == RegistryKey{std::int64_t{0}}) return;
  const std::string& name = entry->second.name;
  const std::int32_t kind = s_.slots.Kind(0);
  if (kind == ports::kind::kComSiEP && key == RegistryKey{std::string("Microgate")}) {
    s_.messages.SendPing(kPingBytes);
    return;
  }
  if (kind != ports::kind::kTinyMesh && kind != ports::kind::kTcpIp) {
    Note(name, "nothing sent (pings from the panel go out while the source is a TinyMesh "
               "gateway or a TcpIp port)");
    return;
  }
  const int socket = SocketOf(key);
  if (name.starts_with("Duvuv ")) {
    if (s_.registry.Info(key) == "Gateway") return;  // the gateway's own line
    // On a TcpIp source a radio is reached only through the connection it was heard on.
    if (kind == ports::kind::kTcpIp && socket < 0) {
      Note(name, "nothing sent (the connection it was heard on has closed)");
      return;
    }
    const auto id = RadioIdFromKey(KeyText(key));
    if (!id) {
      Note(name, "nothing sent (no radio ID in the entry)");
      return;
    }
    s_.messages.SendPing(kPingBytes, *id, socket);
    if (gateway_command_11) gateway_command_11(socket);
    return;
  }
  if (socket >= 0) {
    s_.messages.SendPing(kPingBytes, {}, socket);
    return;
  }
  Note(name, "nothing sent (neither a radio nor a device on a socket)");
}

}  // namespace duvuv
