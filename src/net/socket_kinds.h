#pragma once

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace core {
class PunchIntake;
class TokenSubstitution;
}  // namespace core
namespace ports {
class PortKindTable;
class SlotTable;
}  // namespace ports
namespace duvuv {
class RadioRegistry;
}
namespace si {
class SerialLine;
class SiMessages;
}  // namespace si

namespace net {

class SocketLayer;
class TcpIpSourceReceive;

struct SocketKindServices {
  runtime::Settings& settings;
  runtime::Log& log;
  const runtime::RunFlags& flags;
  host::Clock& clock;
  ports::SlotTable& slots;
  SocketLayer& layer;
  core::PunchIntake& intake;
  core::TokenSubstitution& tokens;
  duvuv::RadioRegistry& registry;
  si::SerialLine& line;
  si::SiMessages& messages;
  TcpIpSourceReceive& tcpip_receive;
};

// Registers the socket kinds: SIRAPv1 (11) and SIRAPv2 (12) targets, the SIRAPv2 source, and
// TcpIp (13) as source and target.
void RegisterSocketKinds(ports::PortKindTable& table, SocketKindServices& services);

// The kinds' parts, registered by RegisterSocketKinds.
void RegisterSirapKinds(ports::PortKindTable& table, SocketKindServices& services);
void RegisterTcpIpKind(ports::PortKindTable& table, SocketKindServices& services);

}  // namespace net
