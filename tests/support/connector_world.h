#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/connector_services.h"
#include "connectors/register_connectors.h"
#include "core/punch_record.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/date.h"
#include "host/key_sender.h"
#include "host/process_launcher.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/run_flags.h"
#include "support/test_world.h"

namespace testing_support {

// A key sender that records the groups it is given; it can fail, or hand the groups on
// to a real sender.
class RecordingKeySender final : public host::KeySender {
 public:
  host::KeySendResult SendGroup(std::string_view group) override {
    groups.emplace_back(group);
    if (fail.number != 0) return fail;
    return forward_to != nullptr ? forward_to->SendGroup(group) : host::KeySendResult{};
  }

  std::vector<std::string> groups;
  host::KeySendResult fail;
  host::KeySender* forward_to = nullptr;
};

// The engine's world as the connectors see it: settings, log and window of a TestWorld,
// token substitution, the port kind table with every connector registered, the slot table,
// a recording key sender and a real process launcher.
struct ConnectorWorld {
  ConnectorWorld() { connectors::RegisterConnectors(kinds, services); }

  // Sets the slot's kind and runs the kind's open operation, as connecting does.
  // True when the slot opened (its handle is not -1).
  bool Connect(int slot, std::int32_t kind) {
    slots.slot(slot).kind = kind;
    kinds.Handlers(kind).open(slot);
    return slots.slot(slot).handle != ports::kNoHandle;
  }
  void Disconnect(int slot) {
    kinds.Handlers(slots.slot(slot).kind).close(slot);
    slots.slot(slot).kind = ports::kind::kInvalid;
  }
  // Hands a punch to the slot's writer, as the dispatch does; whether the writer took it.
  ports::SlotTable::WriteResult Punch(int slot, core::PunchRecord record) {
    std::string label;
    return slots.WritePunch(slot, record, label);
  }
  const ui::SlotView& View(int slot) const { return world.window.slot(slot); }

  // CodeNr 31, ChipNr 123456, 2024-05-01 10:07:03 (the fake clock's day).
  static core::PunchRecord SamplePunch() {
    core::PunchRecord record;
    record.CodeNr = 31;
    record.ChipNr = 123456;
    record.StationMode = 2;
    record.PunchTime = host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3);
    return record;
  }

  TestWorld world;
  core::EmptyStationRegistry registry;
  core::StationModes modes{world.settings, world.window, registry};
  core::TokenSubstitution tokens{world.settings, modes, world.clock};
  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{world.log, world.window, kinds};
  RecordingKeySender keys;
  host::SpawnProcessLauncher processes;
  connectors::ConnectorServices services{world.settings, world.log,   world.errors, world.paths,
                                         flags,          world.clock, world.window, tokens,
                                         slots,          keys,        processes};
};

}  // namespace testing_support
