#include <fmt/format.h>

#include <string>

#include "core/substitute_tokens.h"
#include "net/socket_kinds.h"
#include "net/socket_layer.h"
#include "net/tcpip_source_receive.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "si/si_codec.h"
#include "si/si_messages.h"

// TcpIp: a target sends each punch as a line of text (answered by the peer where an answer
// is expected) or as its D3mod record; the source takes D3mod records from its peers.
namespace net {
namespace {

constexpr char kSection[] = "TcpIp";
constexpr char kBinModeDefault[] =
    "NO # Plain-text TCP/IP socket ('NO') or D3mod-over-TcpIp mode ('YES')";
constexpr char kPunchOutputDefault[] =
    "1;%ChipNr%;%CodeNr%; CN;ONL;0; %PunchDate%; %PunchTime%.%PunchSubSec%;0;1%NewLine%";

std::string ExpandNewLines(std::string_view text) {
  return runtime::ReplaceAll(std::string(text), "%NewLine%", "\r\n");
}

std::string ReadSetting(SocketKindServices& s, int slot, const char* key,
                        std::string_view default_value, bool write_if_missing) {
  runtime::ReadOptions options;
  options.write_if_missing = write_if_missing;
  options.slot = slot;
  return s.settings.ReadINI(kSection, key, default_value, options);
}

void OpenTcpIp(SocketKindServices& s, int slot) {
  s.layer.SocketConnect(slot);
  ports::PortSlot& port = s.slots.slot(slot);
  SocketRecord* record = SocketRecordOf(s.slots, slot);
  if (port.handle == ports::kNoHandle || record == nullptr) return;
  const std::string prefix = port.name + "." + kSection + ": ";
  bool binary = slot == 0;
  if (!binary) binary = s.settings.ReadBool(kSection, "BinMode", kBinModeDefault, true, slot);
  record->binary = binary;
  if (slot == 0) s.layer.RefreshInboundCount();
  if (binary) {
    s.log.LogMessage(prefix + "Activated BinMode! (D3mod-over-TcpIp)", true,
                     runtime::colour::kWarning);
    return;
  }
  const std::string connect_output = ReadSetting(s, slot, "ConnectOutput", "", false);
  const std::string connect_expect = ReadSetting(s, slot, "ConnectExpect", "", false);
  // The greeting goes out first, ahead of any punch still waiting from before a reconnect.
  if (!connect_output.empty() || !connect_expect.empty())
    s.layer.SendFirst(slot, ExpandNewLines(connect_output), connect_expect);
  const std::string expect = ReadSetting(s, slot, "PunchExpect", "", true);
  const std::string output = ReadSetting(s, slot, "PunchOutput", kPunchOutputDefault, true);
  s.log.LogMessage(prefix + "Activated TextMode!", s.flags.debug, runtime::colour::kNormal);
  s.log.LogMessage(prefix + "PunchOutput=" + (output.empty() ? "(none)" : output), s.flags.debug,
                   runtime::colour::kNormal);
  s.log.LogMessage(prefix + "PunchExpect=" + expect, s.flags.debug, runtime::colour::kNormal);
}

// True when the socket layer took the punch (sent, waiting, or handed back to the slot).
bool WriteTcpIpPunch(SocketKindServices& s, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = s.slots.slot(slot);
  SocketRecord* socket_record = SocketRecordOf(s.slots, slot);
  if (socket_record == nullptr) {
    return s.layer.SocketSend(slot, {}, {}, {});  // reports that nothing is connected
  }
  std::string summary = s.tokens.PunchSummary(record);
  if (socket_record->binary) {
    return s.layer.SocketSend(slot, si::BuildTransRec(record, true, true, 0), {},
                              std::move(summary), record);
  }
  // The same default as at connect: a key removed from the file while connected must not
  // turn the punch into nothing that still counts as sent.
  std::string text = s.tokens.SubstituteTokens(
      ReadSetting(s, slot, "PunchOutput", kPunchOutputDefault, false), record, core::kAllTokens);
  s.log.LogMessage(port.name + ".TcpIpPunch: " + text, s.flags.debug, runtime::colour::kNormal);
  std::string expected = s.tokens.SubstituteTokens(ReadSetting(s, slot, "PunchExpect", "", false),
                                                   record, core::kAllTokens);
  return s.layer.SocketSend(slot, ExpandNewLines(text), ExpandNewLines(expected),
                            std::move(summary), record);
}

// The bytes one peer of the TcpIp source has sent: records through the SI reader.
void ParseTcpIp(SocketKindServices& s, int socket, InboundPeer& peer, std::string_view bytes,
                bool closed) {
  s.tcpip_receive.Receive(socket, peer.tcpip, bytes);
  if (!closed || peer.tcpip.bytes.empty()) return;
  // The peer has gone with a record unfinished: it can never be completed.
  s.log.LogMessage(
      "Source.WARNING: Discarding remaining buffer! " + runtime::HexDump(peer.tcpip.bytes, true),
      true, runtime::colour::kWarning);
  peer.tcpip = {};
}

}  // namespace

void RegisterTcpIpKind(ports::PortKindTable& table, SocketKindServices& services) {
  ports::KindHandlers tcpip;
  tcpip.open = [&services](int slot) { OpenTcpIp(services, slot); };
  tcpip.close = [&services](int slot) { services.layer.SocketDisconnect(slot); };
  tcpip.write_punch = [&services](int slot, core::PunchRecord& record, std::string&) {
    return WriteTcpIpPunch(services, slot, record);
  };
  tcpip.backlog = [&services](int slot) { return services.layer.Waiting(slot); };
  tcpip.serve_target = [&services](int slot) { services.layer.ServeTarget(slot); };
  tcpip.poll_source = [&services] {
    services.layer.CheckSource(
        [&services](int socket, InboundPeer& peer, std::string_view bytes, bool closed) {
          ParseTcpIp(services, socket, peer, bytes, closed);
        });
  };
  // A ping goes to every client (a station behind a converter answers it).
  tcpip.ping = [&services] { services.messages.SendPing(53); };
  table.Register(ports::kind::kTcpIp, std::move(tcpip));
}

}  // namespace net
