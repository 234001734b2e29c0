#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Port kinds (PortType): the kind code of a slot selects the connector that serves it.
namespace ports {

namespace kind {
inline constexpr std::int32_t kInvalid = 0;
inline constexpr std::int32_t kComSiBP = 1;
inline constexpr std::int32_t kComSiEP = 2;
inline constexpr std::int32_t kTinyMesh = 3;
inline constexpr std::int32_t kROCread = 5;
inline constexpr std::int32_t kSiLive = 6;
inline constexpr std::int32_t kSIRAPv1 = 11;
inline constexpr std::int32_t kSIRAPv2 = 12;
inline constexpr std::int32_t kTcpIp = 13;
inline constexpr std::int32_t kFILE = 15;
inline constexpr std::int32_t kSendKeys = 16;
inline constexpr std::int32_t kShellExec = 17;
inline constexpr std::int32_t kODBC = 18;
inline constexpr std::int32_t kWebClient = 19;
inline constexpr std::int32_t kCount = 20;  // codes 0 to 19
}  // namespace kind

// Static facts of one kind. Codes without a kind have an empty name.
struct KindInfo {
  std::int32_t code = 0;
  std::string_view name;
  // The chooser's list labels; empty where the kind is not offered in that role.
  std::string_view source_label;
  std::string_view target_label;
  // Status after a successful connect, as source and as target.
  std::string_view source_status;
  std::string_view target_status;
  bool serial = false;        // 1, 2, 3: a serial line
  bool socket = false;        // 11, 12, 13
  bool web_poller = false;    // 5, 6: a web service polled at intervals
  // Offered only where the settings file has the kind's section with more than comments
  // (17: a command run for every punch must be asked for).
  bool needs_own_section = false;
  // Socket kinds: the address text used when the settings give none, as source and as
  // target (empty where the kind has none in that role), and whether a refused connect on
  // port 10000 or 10001 is tried once more on the other one.
  std::string_view source_address = {};
  std::string_view target_address = {};
  bool refused_port_retry = false;
};

// The facts of a kind code; a code outside 0..19 gives an entry with an empty name.
const KindInfo& KindInfoOf(std::int32_t code);
// The kind's name, "" when the code has none.
std::string_view KindName(std::int32_t code);
// The kind's name, or "UNDEFINED".
std::string KindNameOrUndefined(std::int32_t code);

}  // namespace ports
