#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "stream_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// A StreamRig with the real reading chain of a source above it: the radio registry, station
// modes, punch intake, serial line, chip readout, station emulation and SiMessages reading
// through ComRead, wired as the application wires them (header only: the fuzz targets use it
// too). The worlds of the radio, TinyMesh and TcpIp source tests build on it.
namespace testing_support {

struct SiReaderRig : StreamRig {
  SiReaderRig(const std::string& folder, Role role, bool connect)
      : StreamRig(folder, role, connect) {}

  // As a radio or device source is wired: the stations heard reach the registry with their
  // mode names, and the punches that passed the intake's first checks `punches`; writes to
  // sockets go nowhere.
  void HearStations() {
    registry.SetModeNamer(
        [this](std::int32_t mode, std::int32_t code) { return modes.GetStationModeName(mode, code); });
    slots.station_heard = [this](const core::PunchRecord& record) {
      registry.StationHeard(record.CodeNr, record.StationMode);
      punches.push_back(record);
    };
    serial_line.write_to_sockets = [](std::string_view, int) {};
  }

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
  core::DeliveryQueue queue{{settings, log, clock, window, tokens, dispatch, slots}};
  core::PunchIntake intake{log, clock, window, flags, tokens, translation, queue, ring, slots};
  si::SerialLine serial_line{{settings, log, errors, flags, clock, slots, connection,
                              [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{settings, log, flags, clock, window, slots, serial_line, intake}};
  si::StationEmulation emulation{
      {settings, log, flags, clock, slots, serial_line, readout,
       [this](int slot, std::int32_t kind) { messages.SetPortProtocol(slot, kind); }}};
  si::SiMessages messages{{settings, log, flags, clock, window, slots, serial_line, intake, modes,
                           registry, readout, emulation, [this](int slot, int socket) {
                             bool push_flag = false;
                             return stream.ComRead(slot, true, push_flag, socket, 19);
                           }}};
  // The punches that passed the intake's first checks, in order (after HearStations).
  std::vector<core::PunchRecord> punches;
};

}  // namespace testing_support
