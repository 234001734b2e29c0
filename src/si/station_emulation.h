#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

  // The code the replies carry: 1 until the first system-value request builds the image.
  int station_code() const { return code_; }
  // The memory image of the last system-value request (empty before the first).
  const std::string& image() const { return image_; }

 private:
  void BuildImage();
  // Switches the slot to the extended protocol and writes the reply: the instruction, the
  // station code (CN1 CN0), then `data`.
  void Reply(int slot, unsigned char instruction, std::string_view data, int& socket);
  void LogRequest(int slot, std::string_view text, bool always_shown = false);

  Services s_;
  std::string image_;
  // Byte 0x72 of the image holds the code's low byte only; codes 256 to 511 are kept whole
  // here, so that the replies go on carrying the code that [TestPunch] CodeNr sets.
  int code_ = 1;
};

}  // namespace si
