/*
 * Builds a test fixture that hands scripted source messages straight to SiMessages::HandleMessage
 * and turns what the chip readout writes back to the source into readable request strings. Tests
 * call Send or SendHex, then TakeRequests. The member initialisers use only members declared above
 * them; the two lambdas capture this and use `messages` and `queued` only when they are called
 * later, so moving a member above what it uses would break construction.
 */
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "duvuv/radio_registry.h"
#include "host/date.h"
#include "host/serial_device.h"
#include "ports/port_kind.h"
#include "runtime/hex.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "si/station_emulation.h"
#include "support/pipeline_world.h"
#include "support/fake_serial_device.h"
#include "support/ports_world.h"

namespace testing_support {

// The chip readout inside the real SiMessages, between scripted source messages and the
// pipeline of fake targets. The source (slot 0) and the ComSiEP targets 1 and 2 write into
// `written`; the clock stands at Friday 2024-05-03 13:00:05.
struct ReadoutRig : PipelineWorld {
  ReadoutRig() {
    world.clock.Set(host::DateFromYmd(2024, 5, 3) + host::TimeFromHms(13, 0, 5));
    slots.SetKind(1, 15);
    // Each slot's RecordingSerialDevice appends to the matching entry of `written`, so index 0
    // collects the requests to the source.
    for (int slot : {0, 1, 2}) {
      auto& s = ports.slots.slot(slot);
      s.kind = ports::kind::kComSiEP;
      s.handle = 3;
      auto resource = std::make_unique<si::SerialResource>();
      resource->device = std::make_unique<RecordingSerialDevice>(&written[slot]);
      s.resource = std::move(resource);
    }
    ports.slots.chip_view_shown = true;
  }

  void Send(const std::string& message) {
    int socket = -1;
    messages.HandleMessage(0, message, socket);
  }
  void SendHex(const std::string& hex) { Send(runtime::ParseHexImage(hex)); }

  // The requests written to the source since the last call, as hexadecimal text of the
  // message ("EF 04", "B1"), and "ACK" for the unframed acknowledge.
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> requests;
    const std::string& bytes = written[0];
    std::size_t i = consumed_;
    // Example: the bytes FF 02 EF 01 04 c1 c2 03 give "EF 04". The FF is skipped, the command EF
    // and the length 01 are read, one data byte follows, and i advances by 3 + 1 + 3 past the two
    // bytes after the data and the final byte.
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0xFF) {
        ++i;
      } else if (b == 0x06) {
        requests.push_back("ACK");
        ++i;
      } else if (b == 0x02 && i + 2 < bytes.size()) {
        const std::size_t length = static_cast<unsigned char>(bytes[i + 2]);
        std::string message = bytes.substr(i + 1, 1) + bytes.substr(i + 3, length);
        requests.push_back(runtime::HexDump(message, false));
        // A frame cut short at the end can move i past the size, which simply ends the loop;
        // substr clamps the data to what is there.
        i += 3 + length + 3;
      } else {
        requests.push_back(fmt::format("?{:02X}", b));
        ++i;
      }
    }
    // Marks everything read, including a frame that was cut short, so the next call starts only at
    // newer writes.
    consumed_ = bytes.size();
    return requests;
  }

  // Log lines of the message list that are warnings or errors.
  std::vector<std::string> Troubles() const {
    std::vector<std::string> lines = Messages(runtime::colour::kWarning);
    // All warnings come before all errors, not in logged order.
    for (const std::string& line : Messages(runtime::colour::kError)) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }

  PortsWorld ports;
  duvuv::RadioRegistry directory{world.clock};
  std::string written[3];
  std::deque<std::string> queued;
  si::SerialLine line{{world.settings, world.log, world.errors, flags, world.clock, ports.slots,
                       ports.connection, [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake}};
  si::StationEmulation emulation{{world.settings, world.log, flags, world.clock, ports.slots, line,
                                  readout, [this](int slot, std::int32_t kind) {
                                    messages.SetPortProtocol(slot, kind);
                                  }}};
  si::SiMessages messages{{world.settings, world.log, flags, world.clock, world.window, ports.slots,
                           line, intake, modes, directory, readout, emulation, [this](int, int) {
                             // With nothing queued the read callback yields an empty string, as a
                             // line with no data does.
                             if (queued.empty()) return std::string();
                             std::string next = queued.front();
                             queued.pop_front();
                             return next;
                           }}};

 private:
  std::size_t consumed_ = 0;
};

}  // namespace testing_support
