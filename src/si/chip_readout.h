#pragma once

#include <cstdint>
#include <string>

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}
namespace core {
class PunchIntake;
}
namespace ports {
class SlotTable;
}

namespace si {

class SerialLine;

// The readout of SI-Cards put into a readout station at the source: the card messages of
// the source, the block requests, the decoding of the card, the readout punch, and the card
// image that ComSiEP targets are presented.
class ChipReadout {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ui::Window& window;
    ports::SlotTable& slots;
    SerialLine& line;
    core::PunchIntake& intake;
  };
  explicit ChipReadout(Services services) : s_(services) {}

  // A message of the source; false when it is no card message (the caller handles it).
  bool HandleSourceMessage(const std::string& message);
  // Sends the stored card image to a target unrequested (jump action 5).
  void PresentCard(int slot, int socket);
  // A target's request for a block of the card image (">E1"); `station_code` is the
  // emulated station's code.
  void AnswerBlockRequest(int slot, unsigned block, unsigned station_code, int socket);

  // Chips read out completely since the start (the backup address of plain D3 records).
  std::uint32_t chip_counter = 0;

 private:
  Services s_;
};

}  // namespace si
