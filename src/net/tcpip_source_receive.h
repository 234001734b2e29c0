#pragma once

#include <cstddef>
#include <functional>
#include <string>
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
namespace duvuv {
class RadioRegistry;
}

namespace net {

// A connection's buffer never holds more bytes than this; the oldest give way, with a warning.
inline constexpr std::size_t kConnectionBufferLimit = 4096;

// The heartbeat a serial-to-Ethernet converter sends between its records.
inline constexpr std::string_view kHeartbeat = "EthRS";

// What one inbound connection has sent and the source has not taken yet (kept between ticks).
struct ConnectionBuffer {
  std::string bytes;
  // clock Now() since when `bytes` have waited as they are (they last changed); 0: none
  double waiting_since = 0;
};

// The receiving side of a TcpIp source: the socket layer calls Receive once per polling tick
// for each inbound connection with what it read from it. The bytes of each connection are
// worked off on their own, so two clients never mix: heartbeats ("EthRS") of serial-to-
// Ethernet converters are taken out, and the rest goes through the source's SI message reader
// (the same recognition and message handling as a serial source) by way of the source
// buffer, which holds one connection's bytes at a time. What the reader leaves (a record
// whose rest has not come yet, a heartbeat cut short) waits in the connection's buffer for
// later ticks, never blocking the tick; when the same bytes have waited longer than an
// incomplete frame may, with nothing arriving that completes them, they are discarded with a
// warning.
class TcpIpSourceReceive {
 public:
  struct Services {
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    duvuv::RadioRegistry& registry;
    // Handles every complete SI message now in slots.source_buffer (SiMessages over ComRead,
    // which for a TcpIp source takes slots.source_buffer instead of reading a port), leaving
    // what is incomplete in it. `socket` is the connection the bytes came from.
    std::function<void(int socket)> handle_messages;
  };
  explicit TcpIpSourceReceive(Services services);

  // One connection's turn in a polling tick: `arrived` is what was read from it now (may be
  // empty). slots.source_buffer is left as it was found.
  void Receive(int socket, ConnectionBuffer& buffer, std::string_view arrived);

  // How long the same bytes may wait in a connection's buffer for what completes them.
  int WaitLimitMs() const;

 private:
  void Work(int socket, std::string& bytes, std::size_t waited);
  std::size_t TakeHeartbeats(std::string& bytes);
  std::string HandOver(int socket, std::string bytes);
  void MakeRoom(int socket, ConnectionBuffer& buffer, std::size_t wanted);
  void WatchRest(ConnectionBuffer& buffer, const std::string& before);
  bool WaitedTooLong(const ConnectionBuffer& buffer) const;
  void Discard(ConnectionBuffer& buffer);

  Services s_;
};

}  // namespace net
