#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_record.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "host/date.h"
#include "net/tcpip_source_receive.h"
#include "si/chip_readout.h"
#include "si/serial_kinds.h"
#include "si/serial_line.h"
#include "si/si_codec.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "si_reader_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// The receiving side of a TcpIp source on the real reader: ComRead, SiMessages, the punch
// intake and the radio registry, on a fake clock (header only: the fuzz target uses it too).
namespace testing_support {

struct TcpIpSourceWorld : SiReaderRig {
  // `folder` (ending in "/") holds the settings and log files.
  explicit TcpIpSourceWorld(const std::string& folder)
      : SiReaderRig(folder, Role::kTcpIp, /*connect=*/false) {
    // Every punch that reaches the intake (before its repetition check).
    slots.station_heard = [this](const core::PunchRecord& record) { punches.push_back(record); };
  }

  // One polling tick's turn of a connection, as the socket layer takes it.
  void Receive(int socket, std::string_view arrived) {
    receive.Receive(socket, buffers[socket], arrived);
  }
  // The polling interval passes.
  void Tick() { clock.Advance(slots.PollingIntervalMs() / 1000.0); }

  // The D3mod record of a control punch (framed, with its wake-up byte) at `seconds` (and
  // `sub_sec` 256ths) after today's midnight.
  std::string Record(std::int32_t chip, std::int32_t code, int seconds = 36000,
                     std::int32_t sub_sec = 0) const {
    core::PunchRecord punch;
    punch.PunchSubSec = sub_sec;
    punch.ChipNr = chip;
    punch.CodeNr = code;
    punch.StationMode = 2;
    punch.PunchTime = std::floor(clock.Now()) + seconds / host::kSecondsPerDay;
    return si::BuildTransRec(punch, /*with_mode=*/true, /*framed=*/true, 0);
  }

  std::vector<std::int32_t> Chips() const {
    std::vector<std::int32_t> chips;
    for (const core::PunchRecord& punch : punches) chips.push_back(punch.ChipNr);
    return chips;
  }

  net::TcpIpSourceReceive receive{
      {log, flags, clock, slots, registry,
       [this](int socket) { messages.HandleWaitingMessages(0, si::kMessagesPerTick, socket); }}};
  std::map<int, net::ConnectionBuffer> buffers;
  std::vector<core::PunchRecord> punches;
};

}  // namespace testing_support
