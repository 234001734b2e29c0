#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/punches_seen.h"
#include "connectors/roc_lines.h"

namespace connectors {

struct WebSourceServices;

// The ROCread source (kind 5): polls the ROC web service for the punches of one unit.
//
// Connecting checks the unit with the service (its unit list, or the test request of another
// server) without holding the program; the slot counts as connected meanwhile and gives up
// through Connection::AbandonOpen when the check fails. Each poll asks for the punches above
// the highest identifier handed to the intake so far; a failed answer changes nothing, so the
// next poll asks again. Punches the service repeats are not handed on twice.
class RocSource {
 public:
  explicit RocSource(WebSourceServices& services);

  // Connect (slot 0).
  void Open(int slot);
  // Disconnect: answers of requests still running are ignored.
  void Close(int slot);
  // One poll, when the ping-due flag asks for it.
  void Poll();
  // "[<id>] <name>" once connected; empty before.
  const std::string& DisplayName() const { return display_name_; }

 private:
  enum class Phase { kClosed, kChecking, kConnected };

  void Log(std::string_view text, std::uint32_t colour) const;
  void Debug(std::string_view text) const;
  // Starts a request whose answer reaches `handle` unless the source was closed or opened
  // again meanwhile.
  template <typename Handler>
  void Request(const std::string& url, Handler handle);
  void UnitListAnswered(const std::string& result);
  void CompetitionsAnswered(const std::string& result);
  void TestAnswered(const std::string& result);
  // The check went wrong: the service's error lines, then the slot is given up.
  void CheckFailed(const std::string& result);
  void FinishConnect();
  void PollAnswered(const std::string& result);
  void CallHome(const roc::Line& line);
  void HandOn(const roc::Line& line);

  WebSourceServices& s_;
  std::string display_name_;

  Phase phase_ = Phase::kClosed;
  std::uint64_t generation_ = 0;
  bool request_running_ = false;
  bool shift_held_ = false;
  std::string unit_id_;
  std::string url_;
  long long catch_up_minutes_ = 180;
  int offset_minutes_ = 0;
  std::string poll_url_;
  long long last_id_ = -1;
  roc::Units units_;
  PunchesSeen seen_;
  float stopwatch_ = 0;
  // Per answer: punch lines read (damaged ones too) and punches handed on.
  int page_lines_ = 0;
  int handed_on_ = 0;
  // A service whose store was reset numbers its punches from 1 again, below last_id_, and a
  // poll above last_id_ would never see them. After some empty answers in a row one poll asks
  // by time instead (from a minute before the newest punch read); a punch new to us under an
  // identifier at or below last_id_ shows the new numbering, and reading goes on above the
  // highest identifier of that answer.
  int empty_answers_ = 0;
  bool probing_ = false;
  bool renumbered_ = false;
  long long probe_highest_ = 0;
  double newest_time_ = 0;
};

}  // namespace connectors
