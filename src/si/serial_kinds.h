#pragma once

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
}  // namespace runtime
namespace ports {
class PortKindTable;
class SlotTable;
}  // namespace ports

namespace si {

class SerialLine;
class SiMessages;
class StationDirectory;

struct SerialKindServices {
  runtime::Settings& settings;
  runtime::Log& log;
  host::Clock& clock;
  ports::SlotTable& slots;
  SerialLine& line;
  SiMessages& messages;
  StationDirectory& directory;
};

// The gateway query sent when a serial source connects: a TinyMesh gateway in packet mode
// answers it and so makes itself known (its echo shows a serial line that loops back).
inline constexpr char kGatewayQueryHex[] = "0A000000000003130000";

// How many messages one polling tick handles at most, so that the window stays responsive
// while a backlog is worked off.
inline constexpr int kMessagesPerTick = 50;
// How many requests of one target's event software one polling tick answers at most.
inline constexpr int kRequestsPerTick = 20;

// Registers the serial kinds: ComSiBP (1), ComSiEP (2) and TinyMesh (3). On a target the
// ComSiBP and ComSiEP kinds answer the event software's requests at every polling tick.
void RegisterSerialKinds(ports::PortKindTable& table, SerialKindServices& services);

}  // namespace si
