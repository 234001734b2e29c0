/*
 * Answers the requests that the event software sends to a target slot, playing a master station.
 * HandleRequest switches on the first byte. Most branches log through LogRequest and answer
 * through Reply, which first switches the slot to extended protocol. Only the system-value request
 * rebuilds code_ and image_ from the settings, so replies carry code 1 until it arrives.
 * Base-protocol requests get no reply and turn the slot back to base protocol. Unknown
 * instructions are logged as errors and answered with a single NAK.
 */
#include "si/station_emulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/station_modes.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "si/station_images.h"

namespace si {
namespace {

using runtime::colour::kError;
using runtime::colour::kInfo;

constexpr unsigned char kMasterMs = 0x4D;
constexpr int kMinCode = 1;
constexpr int kMaxCode = 511;
constexpr std::size_t kTimeBytes = 7;

// Past the end it yields 0, so a request shorter than expected reads as zero parameters instead of
// running out of range.
unsigned Byte(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u;
}

}  // namespace

void StationEmulation::BuildImage() {
  // "RANDOM", empty or 0 (the test punch's own values) give code 1.
  double setting = runtime::LeadingNumber(s_.settings.ReadINI("TestPunch", "CodeNr", ""));
  // The comparison is false for NaN as well as for values below 1. So 0 or an unreadable setting
  // become 1, 600 is capped to 511, and 42.7 truncates to 42.
  if (!(setting >= kMinCode)) setting = kMinCode;  // NaN too
  code_ = static_cast<int>(std::min(setting, double{kMaxCode}));
  const bool readout_master = s_.slots.chip_view_shown;
  // The AutoSend setting is read only when the chip view makes this a readout master, because of
  // the short-circuit.
  const bool auto_send =
      readout_master &&
      s_.settings.ReadBool("ChipRead", "AutoSend",
                           "NO # AutoSend Chip-contents ('YES'), or just announce Chip-presence ('NO')");
  image_ = StationImage(readout_master, auto_send, code_);
}

void StationEmulation::Reply(int slot, unsigned char instruction, std::string_view data,
                             int& socket) {
  s_.set_port_protocol(slot, ports::kind::kComSiEP);
  std::string reply(1, static_cast<char>(instruction));
  // The code goes as two big-endian bytes: code 300 gives 0x01 0x2C.
  reply += WriteBigEndian(static_cast<std::uint64_t>(code_), 2);
  reply += data;
  std::string address;
  s_.line.ComWrite(slot, reply, true, address, socket);
}

void StationEmulation::LogRequest(int slot, std::string_view text, bool always_shown) {
  // The line is shown when the caller insists or the debug flag is set, and is logged hidden
  // otherwise.
  s_.log.LogMessage(s_.slots.Name(slot) + std::string(text), always_shown || s_.flags.debug, kInfo);
}

void StationEmulation::HandleRequest(int slot, const std::string& message, int& socket) {
  if (message.empty()) return;
  const auto instruction = static_cast<unsigned char>(message[0]);
  const std::string_view p = std::string_view(message).substr(1);

  switch (instruction) {
    case 0x83: {
      const unsigned address = Byte(p, 0);
      const unsigned count = Byte(p, 1);
      BuildImage();
      LogRequest(slot, fmt::format(".EC_GetSysVal.Request: MemOffset=0x{:02X}, NumBytes={}", address, count),
                 true);
      // The reply echoes the offset and then at most `count` image bytes. For example, offset 0x70
      // with count 0x20 gives only the 16 bytes up to the end of the 128-byte image. An offset
      // past the image gives the offset byte alone.
      std::string data(1, static_cast<char>(address));
      if (address < image_.size()) data += image_.substr(address, count);
      Reply(slot, instruction, data, socket);
      return;
    }
    case 0x73:
      LogRequest(slot, ".BC_GetSysVal.Request: Ignored!");
      s_.set_port_protocol(slot, ports::kind::kComSiBP);
      return;
    case 0x82: {
      const unsigned address = Byte(p, 0);
      // The bytes after the offset are only counted for the log. Nothing is stored, and the reply
      // acknowledges with the offset alone.
      const std::size_t count = p.empty() ? 0 : p.size() - 1;
      LogRequest(slot, fmt::format(".EC_SetSysVal.Request: MemOffset=0x{:02X}, NumBytes={}", address, count));
      Reply(slot, instruction, std::string(1, static_cast<char>(address)), socket);
      return;
    }
    case 0xF0:
      LogRequest(slot, ".EC_SetMode.Request: " + core::MsModeText(static_cast<unsigned char>(Byte(p, 0))) +
                           ", Responding as 0x4D=Master");
      Reply(slot, instruction, std::string(1, static_cast<char>(kMasterMs)), socket);
      return;
    case 0x70:
      LogRequest(slot, ".BC_SetMode.Request: Ignored!");
      s_.set_port_protocol(slot, ports::kind::kComSiBP);
      return;
    case 0xF1:
      LogRequest(slot, ".EC_GetMode.Request: Responding as 0x4D=Master");
      Reply(slot, instruction, std::string(1, static_cast<char>(kMasterMs)), socket);
      return;
    case 0xF5:
      LogRequest(slot, ".EC_Erase_Backup.Request");
      Reply(slot, instruction, {}, socket);
      return;
    case 0xF6:
      // The clock of the program is the PC's: the new time is only echoed.
      LogRequest(slot, ".EC_SetTime.Request");
      // The reply holds at most seven bytes, fewer if the request was shorter.
      Reply(slot, instruction, p.substr(0, kTimeBytes), socket);
      return;
    case 0xF7: {
      LogRequest(slot, ".EC_GetTime.Request");
      const double now = s_.clock.Now();
      const auto milliseconds = static_cast<long long>(std::llround(host::SecondsOfDay(now) * 1000.0));
      // The milliseconds within the second, divided by 4, give 0 to 249. For example, 750 ms gives
      // 187.
      const int sub_second = static_cast<int>(milliseconds % 1000) / 4;
      const host::DateTimeParts parts = host::SplitDateTime(std::floor(now));
      std::string data;
      // The date goes as year modulo 100, month and day, followed by the encoded time of day.
      data += static_cast<char>(parts.year % 100);
      data += static_cast<char>(parts.month);
      data += static_cast<char>(parts.day);
      data += EncodeSiTime(now, sub_second, 0);
      Reply(slot, instruction, data, socket);
      return;
    }
    case 0xF9:
      LogRequest(slot, fmt::format(".EC_Beep.Request: Beeps={}", Byte(p, 0)));
      Reply(slot, instruction, {}, socket);
      return;
    case 0xA6: LogRequest(slot, ".EC_SRR_Net.Request: Ignored!"); return;
    case kACK: LogRequest(slot, ".BC_ACK: Ignored!"); return;
    case kNAK: LogRequest(slot, ".BC_NAK: Ignored!"); return;
    case 0xE1:
      s_.set_port_protocol(slot, ports::kind::kComSiEP);
      // The block number and the station code go to the card readout, which writes the answer
      // itself.
      s_.readout.AnswerBlockRequest(slot, Byte(p, 0), static_cast<unsigned>(code_), socket);
      return;
    default: break;
  }
  s_.log.LogMessage(fmt::format("{}.ERROR: Unknown SI-instruction 0x{:02X}!", s_.slots.Name(slot), instruction),
                    true, kError);
  std::string address;
  // Unknown instructions get a bare NAK byte and no station code.
  s_.line.ComWrite(slot, std::string(1, static_cast<char>(kNAK)), false, address, socket);
}

}  // namespace si
