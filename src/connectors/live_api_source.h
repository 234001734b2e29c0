#pragma once

#include <cstdint>
#include <string>

#include "connectors/punches_seen.h"

namespace connectors {

struct WebSourceServices;
namespace live_api {
struct Answer;
struct Stamp;
}  // namespace live_api

// The SiLive source (kind 6): polls the SPORTident Live API for the stamps of one event.
// Connect asks the service for the event's name; each poll asks for the page of stamps at
// the offset (the stamps read so far) and hands them to the intake. No request holds the
// program: answers come later from the message loop, at most one request runs at a time,
// and an answer that comes after a disconnect or a new connect is ignored.
class LiveApiSource {
 public:
  explicit LiveApiSource(WebSourceServices& services);

  // Connect (slot 0).
  void Open(int slot);
  // Disconnect: answers of requests still running are ignored.
  void Close(int slot);
  // One poll, when the ping-due flag asks for it.
  void Poll();
  // "[<id>] <name>" once connected; empty before.
  const std::string& DisplayName() const { return display_name_; }

 private:
  enum class State { kClosed, kChecking, kReady };

  // Posts the envelope; `handle` gets the answer unless the source was closed or
  // reconnected meanwhile, and returns true when more is waiting (the next poll goes out
  // at once).
  void Post(const std::string& envelope, bool (LiveApiSource::*handle)(const std::string&));
  // The SOAP rules on a result of the HTTP client: logs every failure, true when `answer`
  // holds a good answer.
  bool ReadResult(const std::string& result, live_api::Answer& answer);
  bool EventNameAnswered(const std::string& result);
  bool StampsAnswered(const std::string& result);
  // Hands the stamp at `position` (1-based, since connect) to the intake unless it was
  // handed on before; true when it was handed on now.
  bool HandOn(const live_api::Stamp& stamp, long long position);
  void Debug(const std::string& text);

  WebSourceServices& s_;
  std::string display_name_;
  State state_ = State::kClosed;
  // Bumped by every connect and disconnect; an answer of an older one is ignored.
  std::uint64_t generation_ = 0;
  bool request_running_ = false;
  bool shift_held_ = false;
  std::string event_id_;
  long long catch_up_minutes_ = 0;
  // The envelope with the API key, its request still to fill in.
  std::string envelope_;
  std::string window_start_;
  // The envelope of the stamp request, with the offset still to fill in.
  std::string stamps_envelope_;
  std::string url_;
  // Stamps read since connect: the position of the next page.
  long long offset_ = 0;
  // The service said the offset is out of range: its list is read again from the start.
  bool rereading_ = false;
  // The timer value when the running poll started (the slowness check).
  float poll_start_ = 0;
  PunchesSeen seen_;
};

}  // namespace connectors
