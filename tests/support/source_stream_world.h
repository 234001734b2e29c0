#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "duvuv/source_stream.h"
#include "ports/port_kind.h"
#include "si/serial_line.h"
#include "support/fake_serial_device.h"
#include "support/ports_world.h"

namespace testing_support {

// Decoders that record what the recogniser hands them.
struct RecordingDecoders : duvuv::PacketDecoders {
  void MicrogateRecord(std::string_view record, int) override { records.emplace_back(record); }
  bool MicrogateKnown() const override { return microgate_known; }
  bool LastPacketFromNewRadio() const override { return new_radio; }

  bool microgate_known = false;
  bool new_radio = false;
  std::vector<std::string> records;
};

// ComRead on a port world: a source (or target) slot connected as a ComSiEP serial port
// whose device plays a scripted line, or a TcpIp source fed through SourceBuffer.
struct SourceStreamWorld : PortsWorld {
  enum class Role { kSource, kTarget, kTcpIp };

  explicit SourceStreamWorld(Role role = Role::kSource) {
    ports::KindHandlers serial;
    serial.open = [this](int index) {
      auto resource = std::make_unique<si::SerialResource>();
      resource->device = std::make_unique<FakeSerialDevice>(line);
      resource->device->Open("/dev/ttyFAKE");
      slots.slot(index).resource = std::move(resource);
      slots.slot(index).handle = 7;
    };
    serial.close = [this](int index) {
      slots.slot(index).resource.reset();
      slots.slot(index).handle = ports::kNoHandle;
    };
    kinds.Register(ports::kind::kComSiEP, serial);
    RegisterKind(ports::kind::kTcpIp);
    slot = role == Role::kTarget ? 1 : 0;
    Connect(slot, role == Role::kTcpIp ? "TcpIp: 127.0.0.1:10000" : "ttyUSB0: SPORTident");
  }

  // One ComRead as the SPORTident reader makes it.
  std::string Read(bool parse = true, int min_bytes = 19) {
    bool push_flag = false;
    return stream.ComRead(slot, parse, push_flag, -1, min_bytes);
  }

  // Nothing more can happen without new bytes: the line is drained, and a call returned
  // nothing and left SourceBuffer as it was.
  bool Idle(const std::string& result, const std::string& buffer_before) const {
    return line->Drained() && result.empty() && slots.source_buffer == buffer_before;
  }

  std::shared_ptr<FakeSerialLine> line = std::make_shared<FakeSerialLine>();
  RecordingDecoders decoders;
  duvuv::SourceStream stream{{log, errors, flags, clock, slots, connection, decoders}};
  int slot = 0;
};

}  // namespace testing_support
