#pragma once

#include <string_view>

namespace host {
class Clock;
}
namespace runtime {
class Log;
struct RunFlags;
}  // namespace runtime
namespace ports {
class SlotTable;
}
namespace core {
class PunchIntake;
}

namespace duvuv {

class RadioRegistry;

// The decoder of a Microgate timing device's records inside ComRead: it logs each record,
// registers the device in the radio panel, counts the record as a sign of life of the source
// and hands the punches of time records to the intake. A record with a damaged number field
// is reported and costs only itself.
class MicrogateDecoder {
 public:
  struct Services {
    RadioRegistry& registry;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    const host::Clock& clock;
    ports::SlotTable& slots;
    core::PunchIntake& intake;
  };
  explicit MicrogateDecoder(Services services) : s_(services) {}

  // One whole record; `socket`: the connection of a TcpIp source it came through (-1: none).
  void Decode(std::string_view record, int socket);
  // The registry knows the device (its heartbeat is then the running-time request).
  bool Known() const;

 private:
  Services s_;
};

}  // namespace duvuv
