/*
 * Builds the punch pipeline on a test world, ending in fake port slots instead of real ports: the
 * intake is built on the queue, ring and slots, the queue on dispatch and tokens, and dispatch on
 * the same slots. Members are initialized in declaration order, so each is declared after every
 * object it takes by reference.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"
#include "support/fake_port_slots.h"
#include "support/test_world.h"

namespace testing_support {

// The punch pipeline from the intake to fake port slots, on a test world.
struct PipelineWorld {
  // The texts of the message list, without their time.
  std::vector<std::string> Messages() const {
    // Each entry's first 11 characters hold its time and are dropped; an entry shorter than 11
    // characters would make substr throw std::out_of_range.
    std::vector<std::string> texts;
    for (const auto& entry : world.log.messages().entries()) texts.push_back(entry.text.substr(11));
    return texts;
  }
  // The messages with this colour.
  std::vector<std::string> Messages(std::uint32_t colour) const {
    // Same stripping as above, but only for entries whose colour equals the one asked for exactly.
    std::vector<std::string> texts;
    for (const auto& entry : world.log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text.substr(11));
    return texts;
  }

  // Declared first because nearly every member below takes its settings, log, clock or window.
  TestWorld world;
  core::EmptyStationRegistry registry;
  core::StationModes modes{world.settings, world.window, registry};
  core::TokenSubstitution tokens{world.settings, modes, world.clock};
  FakePortSlots slots{&world.clock, &world.log};
  core::NumberTranslation translation{world.settings, world.log};
  core::PunchDispatch dispatch{world.settings, world.log, world.clock, tokens, slots};
  core::PunchRing ring;
  runtime::RunFlags flags;
  core::DeliveryQueue queue{
      {world.settings, world.log, world.clock, world.window, tokens, dispatch, slots}};
  core::PunchIntake intake{world.log,   world.clock, world.window, flags, tokens,
                           translation, queue,       ring,         slots};
};

}  // namespace testing_support
