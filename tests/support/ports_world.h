#pragma once

#include <string>
#include <vector>

#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/port_kind_table.h"
#include "ports/port_timers.h"
#include "ports/slot_table.h"
#include "runtime/run_flags.h"
#include "support/test_world.h"

namespace testing_support {

// The slot table with its lifecycle and timers on a test world. Kinds are registered by
// the test with handlers that record their calls.
struct PortsWorld : TestWorld {
  PortsWorld() {
    slots.slot(0).view.shown = true;
    slots.slot(1).view.shown = true;
  }

  // Registers a kind whose open succeeds (handle 7) unless `open_fails`.
  void RegisterKind(std::int32_t code, bool open_fails = false) {
    ports::KindHandlers handlers;
    handlers.open = [this, open_fails](int slot) {
      calls.push_back("open " + std::to_string(slot));
      if (!open_fails) slots.slot(slot).handle = 7;
    };
    handlers.close = [this](int slot) {
      calls.push_back("close " + std::to_string(slot));
      slots.slot(slot).handle = ports::kNoHandle;
    };
    handlers.write_punch = [this](int slot, core::PunchRecord&, std::string&) {
      calls.push_back("punch " + std::to_string(slot));
      return true;
    };
    handlers.poll_source = [this] { calls.push_back("poll"); };
    handlers.ping = [this] { calls.push_back("ping"); };
    kinds.Register(code, handlers);
  }

  void Connect(int slot, const std::string& chooser_text) {
    slots.slot(slot).view.chooser_text = chooser_text;
    connection.PressToggle(slot, true);
  }

  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{log, window, kinds};
  ports::Connection connection{slots, settings, log, window, clock, flags};
  ports::PortTimers timers{slots, settings, log, errors, window, clock, flags};
  std::vector<std::string> calls;
};

}  // namespace testing_support
