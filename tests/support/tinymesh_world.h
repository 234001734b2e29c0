#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "duvuv/tinymesh_decoder.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "si_reader_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// The TinyMesh decoder inside the real ComRead and SiHandleMessages, on a source connected
// as a serial port whose line plays a script (header only: the fuzz target uses it too).
namespace testing_support {

struct TinyMeshWorld : SiReaderRig {
  // An upload the decoder started.
  struct Upload {
    std::string url;
    bool refresh = false;
    bool async = false;
    std::function<void(const std::string&)> done;
  };

  explicit TinyMeshWorld(const std::string& folder, bool connect = true)
      : SiReaderRig(folder, Role::kSource, connect) {
    decoders.forward = &decoder;
    HearStations();
  }

  // One polling tick of the source: every message waiting is handled.
  int Poll() { return messages.HandleWaitingMessages(0, 50); }

  std::vector<Upload> uploads;
  duvuv::TinyMeshDecoder decoder{{registry, log, flags, clock, settings, slots, connection,
                                  serial_line, messages, window,
                                  [this](const std::string& url, bool refresh, bool async,
                                         std::function<void(const std::string&)> done) {
                                    uploads.push_back({url, refresh, async, std::move(done)});
                                  }}};
};

}  // namespace testing_support
