#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connectors/web_source_services.h"
#include "connectors/web_sources.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/run_flags.h"
#include "support/fake_http_getter.h"
#include "support/test_world.h"

namespace testing_support {

// The web sources (for the SiLive source) on the engine with a fake HTTP client: the source slot connects through
// the real connection steps, and target 1 is a recorder of the punches the targets get.
struct LiveApiWorld : TestWorld {
  LiveApiWorld() {
    slots.slot(0).view.shown = true;
    slots.slot(1).view.shown = true;
    ports::KindHandlers recorder;
    recorder.write_punch = [this](int, core::PunchRecord& record, std::string&) {
      delivered.push_back(record);
      if (on_delivered) on_delivered();
      return true;
    };
    kinds.Register(ports::kind::kFILE, recorder);
    slots.slot(1).kind = ports::kind::kFILE;
    slots.slot(1).handle = 1;
    sources.Register(kinds);
  }

  // Connects the source slot with the chooser text of the kind ("SiLive: ...").
  void Connect(const std::string& chooser_text) {
    slots.slot(0).view.chooser_text = chooser_text;
    connection.PressToggle(0, true);
  }
  void Disconnect() { connection.PressToggle(0, false); }
  bool Connected() const { return slots.slot(0).handle != ports::kNoHandle; }
  // The polling tick's part for a web source: one poll when the ping-due flag asks for it.
  void Tick() {
    if (!slots.ping_due) return;
    slots.ping_due = false;
    kinds.Handlers(slots.slot(0).kind).ping();
  }
  // The texts of the message list with this colour, without their time.
  std::vector<std::string> Messages(std::uint32_t colour) const {
    std::vector<std::string> texts;
    for (const auto& entry : log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text.substr(11));
    return texts;
  }

  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{log, window, kinds};
  ports::Connection connection{slots, settings, log, window, clock, flags};
  core::EmptyStationRegistry stations;
  core::StationModes modes{settings, window, stations};
  core::TokenSubstitution tokens{settings, modes, clock};
  core::NumberTranslation translation{settings, log};
  core::PunchDispatch dispatch{settings, log, clock, tokens, slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{{settings, log, clock, window, tokens, dispatch, slots}};
  core::PunchIntake intake{log, clock, window, flags, tokens, translation, queue, ring, slots};
  duvuv::RadioRegistry registry{clock};
  FakeHttpGetter http;
  connectors::WebSources sources{connectors::WebSourceServices{
      settings, log, errors, flags, clock, window, slots, connection, intake, registry, http}};
  std::vector<core::PunchRecord> delivered;
  // Called after each punch the recorder gets (a target that runs the loop meanwhile).
  std::function<void()> on_delivered;
};

}  // namespace testing_support
