/*
 * Dispatches SPORTident messages received on the slots. Messages on a target slot go to station
 * emulation. On the source slot 0, the chip readout gets each message first; otherwise it is
 * decoded as a transmit record, system data, a set-mode answer or a NAK. Punches go to the punch
 * intake, while station identity, battery info and set-mode answers go to the station directory.
 * The master-request fields carry state from one NAK to the next until RestartMasterRequests
 * clears them.
 */
#include "si/si_messages.h"

#include <fmt/format.h>

#include <cmath>

#include "core/punch_intake.h"
#include "core/punch_record.h"
#include "core/station_modes.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "si/chip_readout.h"
#include "si/duvuv_id.h"
#include "si/serial_line.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "si/station_directory.h"
#include "si/station_emulation.h"
#include "ui/window.h"

namespace si {
namespace {

using runtime::colour::kError;
using runtime::colour::kInfo;
using runtime::colour::kNormal;
using runtime::colour::kSuccess;
using runtime::colour::kWarning;

// Matches the 13 parameter bytes that BuildTransRec produces after D3.
constexpr std::size_t kD3Params = 13;
// The running-time request of a Microgate device (its answer is the 0x18 response record).
constexpr std::string_view kMicrogateRunningTime =
    "\x13R 0B000000000006000000000000000000000060000S\r";
// TD, CN, three chip bytes, one byte that is skipped, TH, TL and TSS.
constexpr std::size_t kBaseRecordParams = 9;
// A station-mode-1 punch with this code carries the station's on-time instead of a clock time.
constexpr std::int32_t kRadioReadoutCode = 255;
// A station that NAKs this many master requests within the window refuses them.
constexpr std::size_t kMasterRequestTries = 3;
constexpr int kMasterRequestWindowS = 60;

// Bytes past the end read as 0, so a short message yields zeros instead of reading out of range.
unsigned Byte(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u;
}

struct ModelInfo {
  std::string text;
  bool readout_capable = false;
  bool srr_dongle = false;
  bool gsm = false;
};

// The id comes from system bytes 0x0B 0x0C. The flags steer SystemData: readout_capable allows the
// ping or the ChipRead question, while srr_dongle and gsm fix the name and mode 15.
ModelInfo ClassifyModel(unsigned id) {
  switch (id) {
    case 0x9197:
    // The low nibble names the model: 0x9197 gives BSM7 and 0x9198 gives BSM8.
    case 0x9198: return {fmt::format(" (BSM{})", id & 15), true};
    case 0x9597: return {" (BS7-S)", true};
    case 0xB197: return {" (BS7-P)", true};
    case 0x1B9D: return {" (SI-GSM)", false, false, true};
    case 0x6F21: return {" (SRR-AP)", false, true};
    default: return {" (UNKNOWN)"};
  }
}

// Three ASCII digits "656" shown as 6.56; a 0x00 byte counts as "0".
std::string FirmwareText(std::string_view digits) {
  std::string text;
  for (char c : digits) text += c == '\0' ? '0' : c;
  return text;
}

}  // namespace

bool SiMessages::SiHandleMessages(int slot, int jump, int& socket) {
  // Jump 5 presents the card without taking a message from the queue. Otherwise, an empty queue
  // returns false, which ends the loop in HandleWaitingMessages.
  if (jump == 5) {
    s_.readout.PresentCard(slot, socket);
    return true;
  }
  std::string message = s_.next_message(slot, socket);
  if (message.empty()) return false;
  HandleMessage(slot, message, socket);
  return true;
}

std::uint32_t SiMessages::ChipCounter() const { return s_.readout.chip_counter; }

int SiMessages::HandleWaitingMessages(int slot, int max_messages, int socket) {
  int handled = 0;
  // A message may disconnect the slot (a failed write, say): stop then.
  while (handled < max_messages && s_.slots.Kind(slot) != ports::kind::kInvalid &&
         SiHandleMessages(slot, 0, socket))
    ++handled;
  // The answer wait applies only to the source slot, and is checked only if the message loop left
  // it connected.
  if (slot == 0 && s_.slots.Kind(slot) != ports::kind::kInvalid) s_.readout.CheckAnswerWait();
  return handled;
}

void SiMessages::HandleMessage(int slot, const std::string& message, int& socket) {
  const std::string& name = s_.slots.Name(slot);
  if (s_.slots.Kind(slot) != ports::kind::kInvalid)
    s_.slots.SetColor(slot, ports::toggle_colour::kActive, "connected, active");
  unsigned instruction = Byte(message, 0);

  // Every message on a target slot goes to emulation, including instructions that the switch below
  // would decode for the source.
  if (slot != 0) {
    s_.emulation.HandleRequest(slot, message, socket);
    return;
  }
  // When the readout claims the message, none of the source handling below runs.
  if (s_.readout.HandleSourceMessage(message)) return;
  switch (instruction) {
    case 0xD3: TransmitRecord(message); return;
    case 0x53: BaseTransmitRecord(message); return;
    case 0x83:
    // Base system data (0x73) is rewritten to the 0x83 layout inside SystemData.
    case 0x73: SystemData(slot, message); return;
    case 0xF0:
    case 0x70: SetModeAnswer(message); return;
    case 0x82:
      s_.log.LogMessage(fmt::format("{}.EC_SetSysVal.Response: MemOffset=0x{:X}", name,
                                    Byte(message, 3)),
                        s_.flags.debug, kInfo);
      return;
    case 0xF9: s_.log.LogMessage("Source.EC_Beep.Response: Ignored!", true, kNormal); return;
    case 0xA7:
      // The radio network's own status records: the registry's decoder takes them.
      s_.directory.PingRecord(message, socket);
      return;
    case kNAK: SourceNak(name); return;
    default: break;
  }
  s_.log.LogMessage(fmt::format("{}.ERROR: Unknown SI-instruction 0x{:02X}!", name, instruction),
                    true, kError);
}

void SiMessages::RestartMasterRequests() {
  master_requests_.clear();
  master_refused_ = false;
  master_retry_ = false;
  master_refusal_reported_ = false;
}

void SiMessages::RetryMasterRequest() {
  if (!master_refused_) return;
  master_refused_ = false;
  master_retry_ = true;
}

// A NAK from the only station heard asks it to become master. A station that answers that
// request with NAK again would be asked without end, a request for every NAK: after
// kMasterRequestTries requests within kMasterRequestWindowS it counts as refusing (said once
// a connection) and is not asked again until the next connect, or once more after a ping.
// An automatic ping every few seconds so costs one request each, never a flood.
void SiMessages::SourceNak(const std::string& name) {
  // Only a single station heard may be asked to become master; with none or several stations
  // heard, or once it refuses, the NAK is only logged.
  if (s_.directory.SeenCount() != 1 || master_refused_) {
    s_.log.LogMessage(name + ".BC_NAK: Ignored!", true, kNormal);
    return;
  }
  // Now is in days, so it is scaled to seconds to match the window and the stored send times.
  const double now = s_.clock.Now() * host::kSecondsPerDay;
  // Requests older than the window are dropped, as are requests stamped after now (for example
  // after the clock is set back).
  std::erase_if(master_requests_,
                [now](double sent) { return now - sent >= kMasterRequestWindowS || sent > now; });
  // Example: requests at 0, 20 and 40 s and a NAK at 50 s leave three in the window, so the
  // station counts as refusing. A pending retry lets one request through regardless of the count,
  // and the next NAK refuses again.
  if (master_requests_.size() >= kMasterRequestTries && !master_retry_) {
    master_refused_ = true;
    if (master_refusal_reported_) {
      s_.log.LogMessage(name + ".BC_NAK: Ignored!", true, kNormal);
    } else {
      master_refusal_reported_ = true;
      s_.log.LogMessage(fmt::format("Source.EC_SetMode.WARNING: The station refuses the master "
                                    "request (NAK to {} requests within {} s); not asked again "
                                    "until the next connect or ping!",
                                    master_requests_.size(), kMasterRequestWindowS),
                        true, kWarning);
    }
    return;
  }
  master_retry_ = false;
  master_requests_.push_back(now);
  // The framed request F0 4D is sent; its F0 reply goes to SetModeAnswer.
  s_.line.ComWrite(0, std::string("\xF0\x4D", 2), true);
  s_.log.LogMessage("Source.EC_SetMode.Request: " + core::MsModeText(0x4D), true, kInfo);
}

void SiMessages::TransmitRecord(const std::string& message) {
  std::string_view p = std::string_view(message).substr(1);
  if (p.size() < kD3Params) {
    s_.log.LogMessage("Source.ERROR: Message data too short!", true, kError);
    return;
  }
  core::PunchRecord record;
  // Layout of p: code word at 0-1 with bit 15 as the mode flag, chip at 2-5, TD TH TL at 6-8, TSS
  // at 9, mem2 at 10, mem_low at 11-12.
  unsigned code = static_cast<unsigned>(ReadBigEndian(p, 0, 2));
  record.ChipNr = DecodeChipNr(p.substr(2, 4));
  record.PunchTime = GetSiTime(s_.clock, s_.log, p.substr(6, 3));
  record.PunchSubSec = static_cast<std::int32_t>(Byte(p, 9));
  unsigned mem2 = Byte(p, 10);
  unsigned mem_low = static_cast<unsigned>(ReadBigEndian(p, 11, 2));
  unsigned mode_bits = mem2 & 31;
  // The mode is trusted when flagged, or for modes 18-20 with mem_low 0x0001, which is the tail
  // that BuildTransRec writes.
  if ((code & 0x8000) ||
      ((mode_bits == 18 || mode_bits == 19 || mode_bits == 20) && mem_low == 0x0001))
    record.StationMode = static_cast<std::int32_t>(mode_bits);
  // Example: code word 0x8023 gives CodeNr 35.
  record.CodeNr = static_cast<std::int32_t>(code & 0x3FF);

  unsigned td = Byte(p, 6);
  if (record.StationMode != 1 && (record.StationMode & 16)) {
    // TD bits 4 and 5 carry these flags; GetSiTime reads only bits 0-3, so the flags leave the
    // date unchanged.
    if (td & 0x10)
      s_.log.LogMessage("Source.WARNING: The received punch includes the information-flag 'ChipFull'!",
                        true, kWarning);
    if (td & 0x20)
      s_.log.LogMessage(
          "Source.WARNING: The received punch includes the information-flag 'BatteryLow'!", true,
          kWarning);
  }
  if (record.StationMode == 1 && record.CodeNr == kRadioReadoutCode) {
    // "AlfOnTime": the station's time since it was switched on, in two-second steps.
    long seconds = static_cast<long>(ReadBigEndian(p, 7, 2)) * 2;
    if (seconds > 3599)
      s_.log.LogMessage("Source.WARNING: The received punch includes an invalid 'AlfOnTime'!", true,
                        kWarning);
    record.PunchTime = std::floor(s_.clock.Now()) + seconds / host::kSecondsPerDay;
  }
  s_.intake.ReceivePunch("Source.EC_TransRec.AutoSend: ", record, false);
}

void SiMessages::BaseTransmitRecord(const std::string& message) {
  std::string_view p = std::string_view(message).substr(1);
  if (p.size() < kBaseRecordParams) {
    s_.log.LogMessage("Source.ERROR: Message data too short!", true, kError);
    return;
  }
  core::PunchRecord record;
  // p[5] is not read. The time is built from TD at p[0] and TH TL at p[6..7].
  record.CodeNr = static_cast<std::int32_t>(Byte(p, 1));
  record.ChipNr = DecodeChipNr(p.substr(2, 3));
  std::string time;
  time += p[0];
  time += p[6];
  time += p[7];
  record.PunchTime = GetSiTime(s_.clock, s_.log, time);
  // TSS counts 1/20 s and is scaled by 12.8 to 1/256, capped at 255. Example: 19 gives 243, and 20
  // gives 255.
  record.PunchSubSec = static_cast<std::int32_t>(std::min(Byte(p, 8) * 12.8, 255.0));
  s_.intake.ReceivePunch("Source.BC_TransRec.AutoSend: ", record, false);
}

void SiMessages::SetModeAnswer(const std::string& message) {
  bool extended = Byte(message, 0) == 0xF0;
  // Extended answers hold a two-byte code followed by the mode at index 3; base answers hold a
  // one-byte code followed by the mode at index 2.
  std::int32_t code = extended ? static_cast<std::int32_t>(ReadBigEndian(message, 1, 2))
                               : static_cast<std::int32_t>(Byte(message, 1));
  unsigned char ms = static_cast<unsigned char>(Byte(message, extended ? 3 : 2));
  s_.directory.SetModeAnswer(code, ms);
  s_.log.LogMessage(std::string(extended ? "Source.EC" : "Source.BC") +
                        "_SetMode.Response: CodeNr=" + std::to_string(code) + ", " +
                        core::MsModeText(ms),
                    true, kInfo);
}

void SiMessages::SystemData(int slot, std::string message) {
  bool base = Byte(message, 0) == 0x73;
  if (base) {
    // 73 CN ADR data… becomes 83 00 CN ADR data…
    message = std::string("\x83\x00", 2) + message.substr(1);
  }
  const std::string context = base ? "Source.BC" : "Source.EC";
  std::int32_t code = static_cast<std::int32_t>(ReadBigEndian(message, 1, 2));
  s_.readout.station_code = code;
  unsigned address = Byte(message, 3);
  std::string data = message.size() > 4 ? message.substr(4) : std::string();
  std::size_t count = data.size();
  // The value at a system-memory offset, when the data cover it.
  auto at = [&](unsigned offset) { return offset >= address ? Byte(data, offset - address) : 0u; };
  auto covers = [&](unsigned offset) { return offset >= address && offset < address + count; };

  // An empty answer claiming code 53 is taken as the line echoing the request back.
  if (count == 0 && code == 53) {
    s_.log.LogMessage("Source.WARNING: Possible UART-loop detected: Ignored!", true, kWarning);
    return;
  }
  s_.log.LogMessage(fmt::format("{}_GetSysVal.Response: CodeNr={}, MemOffset=0x{:X}, NumBytes={}",
                                context, code, address, count),
                    true, kInfo);

  std::string station_name;
  std::int32_t mode = 0;
  auto channel_name = [&] { return at(0x34) == 0 ? std::string("SRR-red") : std::string("SRR-blue"); };
  // A read that does not start at offset 0 only serves to name the SRR channel (byte 0x34) for
  // codes from 1024 up; nothing else is decoded from it.
  if (address != 0) {
    if (covers(0x34) && code >= 1024) {
      station_name = channel_name();
      s_.directory.StationIdentified(code, 15, station_name, context + ": " + station_name);
    }
    return;
  }
  // Full decoding needs at least 13 bytes, i.e. at least through the model id at 0x0C.
  if (count < 13) return;

  unsigned model_id = (at(0x0B) << 8) | at(0x0C);
  ModelInfo model = ClassifyModel(model_id);
  // Firmware digits are at offsets 5-7, e.g. "656" is shown as 6.56.
  std::string firmware = FirmwareText(data.substr(5, 3));
  long serial = static_cast<long>((at(1) << 16) | (at(2) << 8) | at(3));
  if (serial == 0xFFFFFF) serial = 0;
  if (model.gsm) {
    station_name = "SI-GSM";
    code = static_cast<std::int32_t>(serial);
    mode = 15;
  } else if (model.srr_dongle) {
    // The digits are compared as text, e.g. "449" sorts before "450".
    if (firmware < "450")
      s_.log.LogMessage("Source.WARNING: SRR-Dongle with outdated Firmware found! (expecting >= 4.50)",
                        true, kWarning);
    // Fewer than 53 bytes do not reach 0x34, so the channel is unknown and the name SRR-AP is
    // used.
    station_name = count < 53 ? "SRR-AP" : channel_name();
    if (code == 65535) code = station_name == "SRR-red" ? 9990 : 19991;
    mode = 15;
  }
  // The mode byte at 0x71 is read only when the data reach it (114 bytes cover up to offset 113).
  if (mode == 0 && count >= 114) mode = static_cast<std::int32_t>(at(0x71) & 31);
  if (station_name.empty() && mode != 0) {
    std::int32_t named_mode = mode;
    station_name = s_.modes.GetStationModeName(named_mode, code);
  }

  long build = (2000 + static_cast<long>(at(0x08))) * 10000 + at(0x09) * 100 + at(0x0A);
  std::string build_text = fmt::format("{:04}-{:02}-{:02}", build / 10000, build / 100 % 100, build % 100);
  double firmware_value = std::atof(firmware.c_str()) / 100.0;
  std::vector<std::string> lines = {
      fmt::format("SerialNr={}, BuildDate={}", serial, build_text),
      fmt::format("ModelID=0x{:X}{}, Firmware={:.2f}", model_id, model.text, firmware_value)};
  if (!station_name.empty()) lines.push_back("StationMode=" + station_name);
  std::string joined;
  for (const auto& line : lines) {
    s_.log.LogMessage(context + "_GetSysVal.Response: " + line, s_.flags.debug, kInfo);
    joined += (joined.empty() ? "" : ", ") + line;
  }
  s_.directory.StationIdentified(code, mode, station_name, joined);

  // Only readout-capable models trigger a follow-up. An unknown mode with at most two stations
  // (and not over TcpIp) sends a 128-byte ping to read more system data. A readout station (mode
  // 5) leads to the ChipRead question, which is asked once; a No, or the default after the
  // timeout, stops it from being asked again.
  if (model.readout_capable) {
    if (mode == 0 && s_.directory.SeenCount() <= 2 &&
        s_.slots.Kind(0) != ports::kind::kTcpIp) {
      SendPing(128);
    } else if (mode == 5 && s_.directory.SeenCount() == 2 && !s_.slots.chip_view_shown &&
               !chip_read_declined) {
      ui::Dialog question;
      question.title = s_.window.Title();
      question.text = "A ReadOut-station was detected.\nWould you like to activate ChipRead mode?";
      question.buttons = ui::DialogButtons::kYesNo;
      question.icon = ui::DialogIcon::kQuestion;
      question.default_result = ui::DialogResult::kNo;
      question.timeout_seconds = 10;
      if (s_.window.ShowDialog(question) == ui::DialogResult::kYes) {
        s_.slots.chip_view_shown = true;
        s_.log.LogMessage("Source.ChipRead: Activated ChipRead mode!", true, kSuccess);
      } else {
        chip_read_declined = true;
      }
    }
  }
  if (count > 80) {
    // Voltage is in hundredths of a volt, and a value above 9999 is divided by 131 first. The
    // capacity is shown divided by 3600 as mAh.
    unsigned voltage = (at(0x50) << 8) | at(0x51);
    if (voltage > 9999) voltage /= 131;
    unsigned long capacity = (static_cast<unsigned long>(at(0x18)) << 24) | (at(0x19) << 16) |
                             (at(0x1A) << 8) | at(0x1B);
    std::string battery = fmt::format("Battery={:.2f} V, {}mAh, {:04}-{:02}-{:02}", voltage / 100.0,
                                      capacity / 3600, 2000 + at(0x15), at(0x16), at(0x17));
    s_.log.LogMessage(context + "_GetSysVal.Response: " + battery, s_.flags.debug, kInfo);
    s_.directory.SetInfo("$Battery" + std::to_string(code), battery);
  }
}

void SiMessages::SetPortProtocol(int slot, std::int32_t kind) {
  std::int32_t current = s_.slots.Kind(slot);
  bool serial = current == ports::kind::kComSiBP || current == ports::kind::kComSiEP;
  // Only switches between the two serial protocols, and only on a slot already using one of them;
  // any other combination is left as it is.
  if (!serial || current == kind ||
      (kind != ports::kind::kComSiBP && kind != ports::kind::kComSiEP))
    return;
  s_.slots.slot(slot).kind = kind;
  s_.log.LogMessage(s_.slots.Name(slot) + (kind == ports::kind::kComSiEP
                                               ? ": Set to ExtendedProtocol mode"
                                               : ": Set to BaseProtocol mode"),
                    true, kInfo);
}

void SiMessages::SendPing(int num_bytes, const std::string& radio_id, int socket) {
  std::string target;
  // A four-byte radio id names the target in the log and is passed as the TinyMesh address to
  // ComWrite.
  if (radio_id.size() == 4) target = " to " + DuvuvName(radio_id);
  if (socket != -1) target += fmt::format(" on Socket {}", socket);
  s_.log.LogMessage("Source.Heartbeat: Sending ping" + target + "...", true, kSuccess);
  if (s_.directory.HasInfo("Microgate")) {
    // A Microgate device: its running time, asked twice in one write ("b" the second time).
    s_.log.LogMessage("Source.Microgate.Request: Tick=B, Info=RunningTime", s_.flags.debug, kInfo);
    std::string again(kMicrogateRunningTime);
    // The second copy carries a lowercase b; both requests go out in one write without SI framing.
    again[again.find('B')] = 'b';
    s_.line.ComWrite(0, std::string(kMicrogateRunningTime) + again, false);
    return;
  }
  s_.log.LogMessage(fmt::format("Source.EC_GetSysVal.Request: MemOffset=0x00, NumBytes={}", num_bytes),
                    s_.flags.debug, kInfo);
  // 83 00 N asks for N bytes from system offset 0; the 0x83 answer comes back through SystemData.
  std::string request("\x83\x00", 2);
  request += static_cast<char>(num_bytes & 0xFF);
  std::string address = radio_id.size() == 4 ? radio_id : std::string();
  s_.line.ComWrite(0, request, true, address, socket);
}

}  // namespace si
