#include "si/serial_kinds.h"

#include "host/clock.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/hex.h"
#include "runtime/settings.h"
#include "si/serial_line.h"
#include "si/si_codec.h"
#include "si/si_messages.h"
#include "si/station_directory.h"

namespace si {
namespace {

void OpenSerial(SerialKindServices& s, int slot) {
  s.line.ComOpen(slot);
  if (slot != 0 || s.slots.slot(0).handle == ports::kNoHandle) return;
  s.messages.RestartMasterRequests();
  if (s.directory.HasInfo("Microgate")) return;
  if (!s.settings.ReadBool("TinyMesh", "QueryOnConnect",
                           "YES # Attempt to auto-identify Gateway in TinyMesh packet-mode"))
    return;
  s.line.ComWrite(0, runtime::ParseHexImage(kGatewayQueryHex), false);
  s.clock.Sleep(150);
  s.slots.ping_due = true;
}

// True when the transmit record was written; a failed line has been reported (and given
// up when its reconnect failed).
bool WritePunch(SerialKindServices& s, int slot, core::PunchRecord& record, std::string& label) {
  bool written = false;
  if (s.slots.Kind(slot) == ports::kind::kComSiBP) {
    label = "BC_TransRec";
    written = s.line.ComWrite(slot, BuildBaseTransRec(record), true);
  } else {
    bool with_mode =
        s.settings.ReadBool("SerialCommDCB", "UseD3mod",
                            "YES # Use extended D3-message format (includes MODE information)");
    label = with_mode ? "EC_TransRec.Mod" : "EC_TransRec";
    // Transmit records always begin with WAKEUP, on targets too.
    written = s.line.ComWrite(
        slot, BuildTransRec(record, with_mode, true, s.messages.ChipCounter()), false);
  }
  // A record written shows the line as good again, also after an earlier failure.
  if (written && s.slots.Kind(slot) != ports::kind::kInvalid)
    s.slots.SetColor(slot, ports::toggle_colour::kActive, "connected, active");
  return written;
}

}  // namespace

void RegisterSerialKinds(ports::PortKindTable& table, SerialKindServices& services) {
  ports::KindHandlers serial;
  serial.open = [&services](int slot) { OpenSerial(services, slot); };
  serial.close = [&services](int slot) { services.line.ComClose(slot); };
  serial.write_punch = [&services](int slot, core::PunchRecord& record, std::string& label) {
    return WritePunch(services, slot, record, label);
  };
  serial.poll_source = [&services] {
    services.messages.HandleWaitingMessages(0, kMessagesPerTick);
  };
  serial.serve_target = [&services](int slot) {
    services.messages.HandleWaitingMessages(slot, kRequestsPerTick);
  };
  serial.ping = [&services] {
    services.messages.RetryMasterRequest();
    services.messages.SendPing(53);
  };
  table.Register(ports::kind::kComSiBP, serial);
  table.Register(ports::kind::kComSiEP, serial);

  // A source becomes TinyMesh at run time; it is never opened as such.
  ports::KindHandlers tiny_mesh;
  tiny_mesh.close = serial.close;
  tiny_mesh.poll_source = serial.poll_source;
  tiny_mesh.ping = serial.ping;
  table.Register(ports::kind::kTinyMesh, std::move(tiny_mesh));
}

}  // namespace si
