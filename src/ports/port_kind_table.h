#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/punch_record.h"
#include "ports/port_kind.h"

namespace ports {

// What a connector does for its kind. Every switch on a port's kind goes through this
// table; a kind without a handler for an operation is an invalid protocol there.
struct KindHandlers {
  // Opens the slot's port; success is a handle other than -1 left in the slot.
  std::function<void(int slot)> open;
  // Closes it; the handle is -1 afterwards.
  std::function<void(int slot)> close;
  // Delivers one punch; may replace `label` (the record's name in "Punch sent!"). True when
  // the writer took the punch: delivered it, holds it to deliver later, or handed it back
  // itself (core::PortSlots::GiveBackPunch). False when the punch was not delivered and
  // nothing holds it. Failures are logged by the writer and shown as the slot's error colour.
  std::function<bool(int slot, core::PunchRecord& record, std::string& label)> write_punch;
  // The punches the writer holds and has not delivered yet (unset: it holds none).
  std::function<std::size_t(int slot)> backlog;
  // One read of the source (polling tick).
  std::function<void()> poll_source;
  // One pass of serving a target (polling tick).
  std::function<void(int slot)> serve_target;
  // One ping of the source, or one poll of a web source.
  std::function<void()> ping;
  // The source's name in the history entry written when it disconnects ("[4711] name#");
  // unset: the connection's own hook decides.
  std::function<std::string()> identification;
};

class PortKindTable {
 public:
  // Each connector registers its kinds once at start-up.
  void Register(std::int32_t code, KindHandlers handlers);
  // The handlers of a kind; an empty set for an unknown code.
  const KindHandlers& Handlers(std::int32_t code) const;

 private:
  std::array<KindHandlers, kind::kCount> handlers_{};
  KindHandlers none_{};
};

}  // namespace ports
