#pragma once

#include <memory>
#include <string>

#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "duvuv/panel_actions.h"
#include "duvuv/radio_registry.h"
#include "duvuv/srr_ping_record.h"
#include "si/chip_readout.h"
#include "si/serial_kinds.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "si_reader_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// A serial source read by the real ComRead and SiMessages, with the radio registry, the SRR
// ping record decoder and the panel's actions wired as the application wires them (header
// only: the fuzz target uses it too).
namespace testing_support {

struct SrrWorld : SiReaderRig {
  // `folder` (ending in "/") holds the settings and log files.
  explicit SrrWorld(const std::string& folder) : SiReaderRig(folder, Role::kSource, false) {
    registry.SetNoteSink([this](const std::string& text) { log.LogMessage(text); });
    registry.SetPingRecordHandler(
        [this](std::string_view record, int socket) { records.Decode(record, socket); });
  }

  // Everything waiting on the line, handled as the polling tick handles it.
  void Handle() {
    for (int round = 0; round < 100; ++round) {
      if (messages.HandleWaitingMessages(0, si::kMessagesPerTick, -1) == 0 &&
          line->arrivals.empty() && line->current.empty())
        return;
    }
  }

  duvuv::SrrPingRecords records{{registry, log, flags, clock}};
  duvuv::RadioPanelActions actions{{registry, log, slots, messages}};
};

}  // namespace testing_support
