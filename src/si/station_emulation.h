#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace ports {
class SlotTable;
}

namespace si {

class SerialLine;
class ChipReadout;

// The SPORTident master station that a ComSiBP or ComSiEP target plays for the event
// software on its serial port: the answers to its requests and the station's memory image.
class StationEmulation {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    SerialLine& line;
    ChipReadout& readout;
    // SetPortProtocol: switches the target between base and extended protocol.
    std::function<void(int slot, std::int32_t kind)> set_port_protocol;
  };
  explicit StationEmulation(Services services) : s_(std::move(services)) {}

  // One request of the event software on a target slot.
  void HandleRequest(int slot, const std::string& message, int& socket);

 private:
  Services s_;
};

}  // namespace si
