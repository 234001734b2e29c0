#include <fmt/format.h>

#include <string>

#include "core/punch_intake.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "host/clock.h"
#include "host/date.h"
#include "net/sirap_encoder.h"
#include "net/sirap_settings.h"
#include "net/socket_kinds.h"
#include "net/socket_layer.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"

// SIRAP: the targets send every punch as one SIRAP message and never read; the SIRAPv2
// source is a server whose peers send SIRAP messages of either version.
namespace net {
namespace {

constexpr char kTranslateKey[] = "TranslateCN<31to999";

SirapVersion VersionOf(std::int32_t kind) {
  return kind == ports::kind::kSIRAPv1 ? SirapVersion::kV1 : SirapVersion::kV2;
}

void OpenSirap(SocketKindServices& s, int slot) {
  s.layer.SocketConnect(slot);
  ports::PortSlot& port = s.slots.slot(slot);
  SocketRecord* record = SocketRecordOf(s.slots, slot);
  if (port.handle == ports::kNoHandle || record == nullptr) return;
  record->binary = true;
  if (slot == 0) {
    s.layer.RefreshInboundCount();
    return;
  }
  // The receive direction stays open although nothing is awaited from the peer: it is how a
  // peer that has gone is noticed before the next punch is written into its connection.
  const std::string kind_name(ports::KindName(port.kind));
  if (port.kind == ports::kind::kSIRAPv1 && record->address.parts.size() >= 3)
    record->zero_time = SirapZeroTime(record->address.parts[2]);
  std::string display = record->display_text;
  if (display.ends_with(":CLIENT")) display.resize(display.size() - 7);
  const std::string zero_text = host::FormatHms(record->zero_time);
  s.slots.SetChooserText(slot, display + " @ " + zero_text);
  s.log.LogMessage(port.name + "." + kind_name + ": ZeroTime=" + zero_text, s.flags.debug,
                   runtime::colour::kNormal);

  runtime::ReadOptions options;
  options.write_if_missing = true;
  options.strip_comment = true;
  options.slot = slot;
  const std::string setting = s.settings.ReadINI(kind_name, kTranslateKey, "AUTO", options);
  const FinishTranslation decision =
      DecideFinishTranslation(port.kind, record->address.port, setting);
  record->translate = decision.translate;
  LogFinishTranslation(s.log, s.flags.debug, port.name, kind_name, decision);
}

// True when the socket layer took the punch (sent, waiting, or handed back to the slot).
bool WriteSirapPunch(SocketKindServices& s, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = s.slots.slot(slot);
  SocketRecord* socket_record = SocketRecordOf(s.slots, slot);
  if (socket_record == nullptr) {
    return s.layer.SocketSend(slot, {}, {}, {});  // reports that nothing is connected
  }
  std::string bytes = SirapPunch(s.log, s.flags.debug, port.name, record, VersionOf(port.kind),
                                 socket_record->zero_time, socket_record->translate);
  return s.layer.SocketSend(slot, std::move(bytes), {}, s.tokens.PunchSummary(record), record);
}

// The bytes one peer of the SIRAPv2 source has sent: each complete message is a punch.
void ParseSirap(SocketKindServices& s, int socket, InboundPeer& peer, std::string_view bytes,
                bool closed) {
  if (!peer.sirap) peer.sirap = std::make_unique<SirapReceiveBuffer>(s.clock, s.log, "Source");
  const std::uint64_t lost_before = peer.sirap->SkippedBytes() + peer.sirap->DroppedBytes();
  if (closed) {
    peer.sirap->Finish();
  } else {
    peer.sirap->Append(bytes);
  }
  while (std::optional<SirapReceived> received = peer.sirap->Next()) {
    const char* version = received->version == SirapVersion::kV1 ? "SIRAPv1" : "SIRAPv2";
    core::PunchRecord punch = received->punch;
    s.registry.SetInfo(fmt::format("$Socket{}", punch.CodeNr), std::to_string(socket));
    s.intake.ReceivePunch(fmt::format("Source.{}.Punch: ", version), punch, false);
    if (s.slots.Kind(0) == ports::kind::kInvalid) return;  // the source was disconnected
  }
  if (peer.sirap->SkippedBytes() + peer.sirap->DroppedBytes() != lost_before)
    s.slots.SetColor(0, ports::toggle_colour::kFailed, "last receive failed!");
}

}  // namespace

void RegisterSirapKinds(ports::PortKindTable& table, SocketKindServices& services) {
  ports::KindHandlers sirap;
  sirap.open = [&services](int slot) { OpenSirap(services, slot); };
  sirap.close = [&services](int slot) { services.layer.SocketDisconnect(slot); };
  sirap.write_punch = [&services](int slot, core::PunchRecord& record, std::string&) {
    return WriteSirapPunch(services, slot, record);
  };
  sirap.backlog = [&services](int slot) { return services.layer.Waiting(slot); };
  sirap.serve_target = [&services](int slot) { services.layer.ServeTarget(slot); };
  table.Register(ports::kind::kSIRAPv1, sirap);

  sirap.poll_source = [&services] {
    services.layer.CheckSource(
        [&services](int socket, InboundPeer& peer, std::string_view bytes, bool closed) {
          ParseSirap(services, socket, peer, bytes, closed);
        });
  };
  // A SIRAP server has nothing to ping; a due ping is only acknowledged.
  sirap.ping = [] {};
  table.Register(ports::kind::kSIRAPv2, std::move(sirap));
}

}  // namespace net
