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
#include "stream_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// The TinyMesh decoder inside the real ComRead and SiHandleMessages, on a source connected
// as a serial port whose line plays a script (header only: the fuzz target uses it too).
namespace testing_support {

struct TinyMeshWorld : StreamRig {
  // An upload the decoder started.
  struct Upload {
    std::string url;
    bool refresh = false;
    bool async = false;
    std::function<void(const std::string&)> done;
  };

  explicit TinyMeshWorld(const std::string& folder, bool connect = true)
      : StreamRig(folder, Role::kSource, connect) {
    decoders.forward = &decoder;
    registry.SetModeNamer(
        [this](std::int32_t mode, std::int32_t code) { return modes.GetStationModeName(mode, code); });
    slots.station_heard = [this](const core::PunchRecord& record) {
      registry.StationHeard(record.CodeNr, record.StationMode);
      punches.push_back(record);
    };
    serial_line.write_to_sockets = [](std::string_view, int) {};
  }

  // One polling tick of the source: every message waiting is handled.
  int Poll() { return messages.HandleWaitingMessages(0, 50); }

  // The bytes written to the source since the last call, one write per entry.
  std::vector<std::string> TakeWrites() {
    std::vector<std::string> writes = std::move(line->writes);
    line->writes.clear();
    return writes;
  }

  duvuv::RadioRegistry registry{clock};
  core::StationModes modes{settings, window, registry};
  core::TokenSubstitution tokens{settings, modes, clock};
  core::NumberTranslation translation{settings, log};
  core::PunchDispatch dispatch{settings, log, clock, tokens, slots};
  core::PunchRing ring;
  core::PunchIntake intake{log, clock, window, flags, tokens, translation, dispatch, ring, slots};
  si::SerialLine serial_line{{settings, log, errors, flags, clock, slots, connection,
                              [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{settings, log, flags, clock, window, slots, serial_line, intake}};
  si::StationEmulation emulation{{settings, log, flags, clock, slots, serial_line, readout,
                                  [this](int slot, std::int32_t kind) {
                                    messages.SetPortProtocol(slot, kind);
                                  }}};
  si::SiMessages messages{{settings, log, flags, clock, window, slots, serial_line, intake, modes,
                           registry, readout, emulation, [this](int slot, int socket) {
                             bool push_flag = false;
                             return stream.ComRead(slot, true, push_flag, socket, 19);
                           }}};
  std::vector<Upload> uploads;
  duvuv::TinyMeshDecoder decoder{{registry, log, flags, clock, settings, slots, connection,
                                  serial_line, messages, window,
                                  [this](const std::string& url, bool refresh, bool async,
                                         std::function<void(const std::string&)> done) {
                                    uploads.push_back({url, refresh, async, std::move(done)});
                                  }}};
  std::vector<core::PunchRecord> punches;
};

}  // namespace testing_support
