#include "ports/port_kind.h"

#include <array>

namespace ports {
namespace {

constexpr std::array<KindInfo, kind::kCount> kKinds = [] {
  std::array<KindInfo, kind::kCount> k{};
  for (std::int32_t i = 0; i < kind::kCount; ++i) k[i].code = i;
  k[0].name = "Invalid";
  k[1] = {1, "ComSiBP", "", "", "connected, polling...", "connected, listening...", true};
  k[2] = {2, "ComSiEP", "", "", "connected, polling...", "connected, listening...", true};
  k[3] = {3, "TinyMesh", "", "", "connected, polling...", "", true};
  k[5] = {5, "ROCread", "ROCread: WebClient for Zeb.Duvuv/Mobile", "", "idle, waiting", "",
          false, false, true};
  k[6] = {6, "SiLive", "SiLive: WebClient for SPORTident Live API", "", "idle, waiting", "",
          false, false, true};
  k[11] = {11, "SIRAPv1", "", "SIRAPv1: Client for OE/OS2003, OLA, MeOS", "", "connected, ready",
           false, true};
  k[12] = {12, "SIRAPv2", "SIRAPv2: Server to receive SIRAP punches",
           "SIRAPv2: Client for OE2010/OS2010", "initialised, listening...", "connected, ready",
           false, true};
  k[13] = {13, "TcpIp", "TcpIp: Server to receive TCP/IP punches",
           "TcpIp: Send punches over a TCP/IP socket", "initialised, listening...",
           "connected, ready", false, true};
  k[11].target_address = "localhost:10001:0";
  k[11].refused_port_retry = true;
  k[12].source_address = k[12].target_address = "localhost:10000";
  k[13].source_address = "localhost:12345:SERVER";
  k[13].target_address = "localhost:12345";
  k[15] = {15, "FILE", "", "FILE: Write punches to a file", "", "initialised, ready"};
  k[16] = {16, "SendKeys", "", "SendKeys: Send punches as keyboard input", "",
           "initialised, ready"};
  k[17] = {17, "ShellExec", "", "ShellExec: Execute shell commands", "", "initialised, ready",
           false, false, false, true};
  // ODBC connects on a worker of its own and sets "connected, ready" when the database answers.
  k[18] = {18, "ODBC", "", "ODBC: Execute SQL database commands", "", "connecting..."};
  k[19] = {19, "WebClient", "", "WebClient: Execute http-requests", "", "initialised, ready"};
  return k;
}();

const KindInfo kNoKind{};

}  // namespace

const KindInfo& KindInfoOf(std::int32_t code) {
  if (code < 0 || code >= kind::kCount) return kNoKind;
  return kKinds[static_cast<std::size_t>(code)];
}

std::string_view KindName(std::int32_t code) { return KindInfoOf(code).name; }

std::string KindNameOrUndefined(std::int32_t code) {
  std::string_view name = KindName(code);
  return name.empty() ? "UNDEFINED" : std::string(name);
}

}  // namespace ports
