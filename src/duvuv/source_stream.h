#pragma once

#include <string>
#include <string_view>

namespace host {
class Clock;
}
namespace runtime {
class Log;
class ErrorReporting;
struct RunFlags;
}  // namespace runtime
namespace ports {
class SlotTable;
class Connection;
}  // namespace ports

namespace duvuv {

// The decoders of the radio and timing-device byte streams. Until they exist, the
// recogniser treats their bytes as any unrecognised bytes.
class PacketDecoders {
 public:
  virtual ~PacketDecoders() = default;
  // TinyMesh: consumes complete event packets at the start of `work` and strips the header of
  // a serial-data packet, leaving its payload. Returns true when `work` was a TinyMesh packet
  // (consumed or reduced to its payload).
  virtual bool DecodeTinyMesh(std::string& work, int socket) { return false; }
  // The query command sent to a gateway on connect, to recognise its echo (empty: none).
  virtual std::string GatewayQuery() const { return {}; }
  // A Microgate text record was recognised (`socket`: the socket it came through, or -1).
  virtual void MicrogateRecord(std::string_view record, int socket) {}
  // The radio registry knows a Microgate device.
  virtual bool MicrogateKnown() const { return false; }
  // The last TinyMesh packet came from a radio seen for the first time.
  virtual bool LastPacketFromNewRadio() const { return false; }
};

// ComRead: reads a serial slot and cuts the next message out of what arrives and what waits
// in the source's buffer (the slot table's source_buffer), repairing the known kinds of
// damage. Returns one SPORTident message (instruction and parameters; 0x53 with its CRC; a
// lone ACK or NAK byte), or "" when none is complete.
class SourceStream {
 public:
  struct Services {
    runtime::Log& log;
    runtime::ErrorReporting& errors;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    ports::Connection& connection;
    PacketDecoders& decoders;
  };
  explicit SourceStream(Services services) : s_(services) {}

  std::string ComRead(int slot, bool parse, bool& push_flag, int socket, int min_bytes);

  // SourceBuffer while it begins with an incomplete frame, and since when it is so (seconds
  // of the clock's date-time); head empty: none.
  struct WaitingFrame {
    std::string head;
    double since = 0;
  };

 private:
  Services s_;
  WaitingFrame waiting_;
};

}  // namespace duvuv
