#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

namespace si {

// A line for the log about the bytes of a target.
struct RequestNote {
  std::string text;
  std::uint32_t colour = 0;
};
using RequestNotes = std::vector<RequestNote>;

// A base-protocol frame without its ETX after this many bytes is no request.
inline constexpr std::size_t kMaxBaseRequest = 300;

// Cuts the next request of the event software off the front of `pending` (the bytes
// received on a target and not yet used): an extended frame (STX, instruction, length,
// parameters, CRC, ETX; the CRC checked) or a base-protocol frame (STX, instruction,
// DLE-escaped parameters, ETX), with or without WAKEUP bytes in front, or a lone ACK or
// NAK. Returns the message (instruction and parameters, un-escaped), or nothing when
// `pending` is empty or holds only the beginning of a frame still to be completed: it then
// begins with that frame's STX.
//
// Bytes that are no frame are dropped up to the next STX (or ACK, NAK), with an error note. A frame that
// fails its checks loses only its STX, so a request inside or right after it is still found;
// an incomplete frame gives way at once to a complete extended frame with a right CRC after
// it, and a base frame gives way to one inside it: garbage never swallows a request.
std::optional<std::string> CutRequest(std::string& pending, std::string_view slot_name,
                                      RequestNotes& notes);

// The frame at the front of `pending` waited too long for its rest: it is dropped (up to the
// next STX; with `everything`, all that waits), with a warning note.
void DropIncompleteRequest(std::string& pending, std::string_view slot_name, RequestNotes& notes,
                           bool everything = false);

// The requests of the event software on the ComSiBP and ComSiEP targets, read without ever
// waiting for bytes: what has arrived is taken, the complete requests are cut off it, and
// the beginning of a request waits in the slot's serial resource for its rest (a bounded
// time, then it is dropped with a warning; once the line has been quiet that long, all that
// still waits is dropped at once).
class TargetRequests {
 public:
  struct Services {
    runtime::Log& log;
    runtime::ErrorReporting& errors;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    ports::Connection& connection;
  };
  explicit TargetRequests(Services services) : s_(services) {}

  // The next request of the target slot, or "" when none is complete.
  std::string Next(int slot);

 private:
  void Log(RequestNotes& notes);
  Services s_;
};

}  // namespace si
