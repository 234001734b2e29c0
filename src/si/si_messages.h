#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
class StationModes;
}  // namespace core
namespace ports {
class SlotTable;
}

namespace si {

class SerialLine;
class StationDirectory;
class ChipReadout;
class StationEmulation;

// The message handler of the ports that speak the SPORTident protocol: it takes the next
// recognised message of a slot and runs the branch of its tag. Punches go to the intake;
// station data, mode answers and acknowledges are logged and told to the registry.
class SiMessages {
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
    core::StationModes& modes;
    StationDirectory& directory;
    // The card readout at the source and the station played on targets.
    ChipReadout& readout;
    StationEmulation& emulation;
    // The next recognised message of a slot ("" when none is complete): ComRead.
    std::function<std::string(int slot, int socket)> next_message;
  };
  explicit SiMessages(Services services) : s_(std::move(services)) {}

  // Handles one message of the slot; false when none was waiting.
  bool SiHandleMessages(int slot, int jump, int& socket);
  // Handles every message waiting on the slot, at most `max_messages` (one polling tick):
  // a burst is worked off at once instead of one message per tick. Returns the count.
  // `socket`: for a TcpIp source, the connection whose bytes wait (-1: none).
  int HandleWaitingMessages(int slot, int max_messages, int socket = -1);
  // Handles one message already recognised (the branches), for the slot's role.
  void HandleMessage(int slot, const std::string& message, int& socket);

  // Switches a serial slot between base (ComSiBP) and extended (ComSiEP) protocol.
  void SetPortProtocol(int slot, std::int32_t kind);
  // SendPing: the system-value request (0x83, offset 0, `num_bytes`) to the source; on a
  // radio network addressed to the radio of `radio_id` (four bytes; empty: to all), and
  // through the connection `socket` of a TcpIp source (-1: all).
  void SendPing(int num_bytes, const std::string& radio_id = {}, int socket = -1);
  // A new connection to the source: a NAK asks the station to become master again, up to
  // the bound, even if the station refused before.
  void RestartMasterRequests();
  // A ping of the source: a station that refused is asked once more at its next NAK.
  void RetryMasterRequest();

  // Chips read out completely at the source since the start (backup address of D3 records).
  std::uint32_t ChipCounter() const;
  // The operator declined the chip-read offer for this run.
  bool chip_read_declined = false;

 private:
  void TransmitRecord(const std::string& message);
  void BaseTransmitRecord(const std::string& message);
  void SystemData(int slot, std::string message);
  void SetModeAnswer(const std::string& message);
  void SourceNak(const std::string& name);

  Services s_;
  // When the master requests of the last minute were sent (seconds since 1899-12-30);
  // whether the station refuses them; whether a ping allows one more; whether the refusal
  // has been reported on this connection.
  std::vector<double> master_requests_;
  bool master_refused_ = false;
  bool master_retry_ = false;
  bool master_refusal_reported_ = false;
};

}  // namespace si
