#include "core/delivery_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/punch_dispatch.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/date.h"
#include "host/files.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "ui/window.h"

namespace core {
namespace {

// The pause before the next attempt after `failures` failed ones: 2, 4, 8, 16, 30, 30 ... s.
constexpr double kFirstPauseSeconds = 2;
constexpr double kLongestPauseSeconds = 30;
// Punches named one by one when the operator drops what waits.
constexpr std::size_t kNamedDrops = 100;
constexpr int kQuestionSeconds = 60;

double PauseSeconds(int failures) {
  double pause = kFirstPauseSeconds;
  for (int i = 0; i < failures && pause < kLongestPauseSeconds; ++i) pause *= 2;
  return std::min(pause, kLongestPauseSeconds);
}

std::string PunchCount(std::size_t count) {
  return fmt::format("{} punch{}", count, count == 1 ? "" : "es");
}

// "3 waiting punches", "1 waiting punch".
std::string WaitingCount(std::size_t count) {
  return fmt::format("{} waiting punch{}", count, count == 1 ? "" : "es");
}

bool IsTarget(int slot) {
  return slot >= PortSlots::kFirstTarget && slot <= PortSlots::kLastTarget;
}

}  // namespace

DeliveryQueue::DeliveryQueue(Services services, std::size_t max_waiting)
    : s_(services), max_waiting_(std::max<std::size_t>(max_waiting, 1)) {}

DeliveryQueue::~DeliveryQueue() {
  if (timer_ != 0) s_.window.StopTimer(timer_);
}

void DeliveryQueue::Load(const std::string& file_path) {
  enabled_ = s_.settings.ReadBool(
      "Config", "KeepUndelivered",
      "YES # keep punches a target could not take and deliver them when it is back (YES/NO)");
  if (file_path.empty()) return;
  if (!enabled_) {
    // Left untouched: the punches in it go out once the setting is YES again.
    if (host::StatFile(file_path).size > 0)
      s_.log.LogMessage(fmt::format("Punch queue file {} holds punches of an earlier run: they "
                                    "wait there while KeepUndelivered=NO",
                                    file_path),
                        true, runtime::colour::kWarning);
    return;
  }
  file_ = std::make_unique<WaitingPunchesFile>(s_.log, file_path);
  file_->Load(queues_);
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget; ++slot) {
    // The file may hold more than the bound allows (an earlier run with a larger one).
    EnforceBound(slot);
    const std::size_t count = Waiting(slot);
    if (count == 0) continue;
    s_.log.LogMessage(
        fmt::format("{}: {} waiting from the last run", s_.slots.Name(slot), PunchCount(count)),
        true, runtime::colour::kWarning);
    Changed(slot);
  }
  UpdateTimer();
}

std::size_t DeliveryQueue::Waiting(int slot) const {
  return queues_.at(static_cast<std::size_t>(slot)).size();
}

bool DeliveryQueue::Connected(int slot) const {
  return s_.slots.Kind(slot) != 0;
}

bool DeliveryQueue::WriterHasRoom(int slot) const {
  return s_.slots.WriterBacklog(slot) < kHandOverWindow;
}

double DeliveryQueue::NowSeconds() const {
  return s_.clock.Now() * host::kSecondsPerDay;
}

void DeliveryQueue::Offer(int slot, PunchRecord& record) {
  if (!enabled_) {
    if (Connected(slot)) s_.dispatch.SendPunch(slot, record);
    return;
  }
  SlotState& st = state(slot);
  if (Connected(slot) && queue(slot).empty() && !st.blocked && WriterHasRoom(slot)) {
    if (s_.slots.WriterBacklog(slot) == 0) st.failures = 0;  // all before it went out
    st.give_back_cursor = 0;
    // A writer that reconnects inside the write must not be handed the queue from there.
    st.draining = true;
    const SendResult result = s_.dispatch.SendPunch(slot, record);
    st.draining = false;
    if (result == SendResult::kFailed) {
      // Behind what the writer handed back meanwhile (it took those before this one); what
      // it hands back later was taken before this one too and goes in front of it.
      InsertAt(slot, std::min(st.give_back_cursor, Waiting(slot)), record);
      Block(slot);
    }
    UpdateTimer();
    return;
  }
  if (!Connected(slot) && !st.away) return;  // disconnected by the operator, or never used
  if (!s_.dispatch.PassesFilter(slot, record)) return;
  Hold(slot, record);
  Drain(slot);
}

bool DeliveryQueue::GiveBack(int slot, const PunchRecord& record) {
  if (!enabled_ || !IsTarget(slot)) return false;
  SlotState& st = state(slot);
  InsertAt(slot, std::min(st.give_back_cursor, Waiting(slot)), record);
  ++st.give_back_cursor;
  if (st.delivered_run > 0) --st.delivered_run;  // counted when it was handed over
  if (!st.blocked) Block(slot);
  if (closing_) {
    // Handed back as the program ends (a request cut off): named, as the count is logged.
    PunchRecord copy = record;
    s_.log.LogMessage(fmt::format("{}: Punch kept for the next start ({})", s_.slots.Name(slot),
                                  s_.tokens.PunchSummary(copy)),
                      true, runtime::colour::kWarning);
  }
  UpdateTimer();
  return true;
}

void DeliveryQueue::Drain(int slot) {
  SlotState& st = state(slot);
  if (!enabled_ || st.draining) return;
  st.draining = true;
  auto& waiting = queue(slot);
  while (Connected(slot) && !st.blocked && !waiting.empty() && WriterHasRoom(slot)) {
    PunchRecord head = waiting.front();
    // What the writer hands back during the call goes behind the head, which is still here.
    st.give_back_cursor = 1;
    const SendResult result = s_.dispatch.SendPunch(slot, head);
    const std::size_t handed_back = st.give_back_cursor > 0 ? st.give_back_cursor - 1 : 0;
    if (result == SendResult::kFailed) {
      if (handed_back > 0) {
        // The writer took those before the head: they go first.
        RemoveHead(slot, 1);
        InsertAt(slot, handed_back, head);
      }
      st.give_back_cursor = handed_back;
      Block(slot);
      break;
    }
    RemoveHead(slot, 1);
    st.give_back_cursor = handed_back;
    ++st.delivered_run;
  }
  st.draining = false;
  CheckDelivered(slot);
  UpdateTimer();
}

void DeliveryQueue::Tick() {
  const double now = NowSeconds();
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget; ++slot) {
    SlotState& st = state(slot);
    // A clock set back must not put the next attempt out of reach.
    if (st.retry_at - now > kLongestPauseSeconds) st.retry_at = now;
    if (st.away && !Connected(slot)) {
      if (now < st.retry_at || !reconnect) continue;
      reconnect(slot);  // a connect tells TargetConnected
      if (st.away && !Connected(slot)) st.retry_at = NowSeconds() + PauseSeconds(st.failures++);
      continue;
    }
    if (!Connected(slot)) continue;
    if (st.blocked && now >= st.retry_at) st.blocked = false;
    if (!st.blocked && !queue(slot).empty()) Drain(slot);
    CheckDelivered(slot);
  }
  UpdateTimer();
}

void DeliveryQueue::TargetConnected(int slot) {
  if (!enabled_ || !IsTarget(slot)) return;
  SlotState& st = state(slot);
  st.away = false;
  st.blocked = false;
  st.failures = 0;
  // Inside a write (a writer that reconnected) what it hands back still goes where the
  // write's own punch is.
  if (!st.draining) st.give_back_cursor = 0;
  Changed(slot);
  Drain(slot);
  UpdateTimer();
}

void DeliveryQueue::TargetDisconnected(int slot, bool by_fault) {
  if (!enabled_ || !IsTarget(slot)) return;
  SlotState& st = state(slot);
  if (!st.draining) st.give_back_cursor = 0;
  st.delivered_run = 0;
  if (closing_) {
    if (Waiting(slot) > 0)
      s_.log.LogMessage(fmt::format("{}: {} kept for the next start", s_.slots.Name(slot),
                                    WaitingCount(Waiting(slot))),
                        true, runtime::colour::kWarning);
    return;
  }
  if (by_fault) {
    st.away = true;
    st.failures = 0;
    st.retry_at = NowSeconds() + PauseSeconds(st.failures++);
  } else {
    st.away = false;
    st.blocked = false;
    if (Waiting(slot) > 0) AskAtDisconnect(slot);
  }
  UpdateTimer();
}

void DeliveryQueue::Closing() {
  closing_ = true;
  UpdateTimer();
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget; ++slot) {
    // A connected target says so when it is disconnected (after its writer handed back).
    if (Connected(slot) || Waiting(slot) == 0) continue;
    s_.log.LogMessage(fmt::format("{}: {} kept for the next start", s_.slots.Name(slot),
                                  WaitingCount(Waiting(slot))),
                      true, runtime::colour::kWarning);
  }
}

void DeliveryQueue::AskAtDisconnect(int slot) {
  const std::size_t count = Waiting(slot);
  const std::string name = s_.slots.Name(slot);
  ui::Dialog question;
  question.title = s_.window.Title();
  question.text = fmt::format(
      "{} has {} waiting to be delivered.\nKeep them to deliver them at the next connect?", name,
      PunchCount(count));
  question.buttons = ui::DialogButtons::kYesNo;
  question.icon = ui::DialogIcon::kQuestion;
  question.default_result = ui::DialogResult::kYes;
  question.timeout_seconds = kQuestionSeconds;
  if (s_.window.ShowDialog(question) != ui::DialogResult::kNo) {
    s_.log.LogMessage(
        fmt::format("{}: {} kept for the next connect", name, WaitingCount(Waiting(slot))), true,
        runtime::colour::kWarning);
    return;
  }
  DropAll(slot);
}

void DeliveryQueue::DropAll(int slot) {
  auto& waiting = queue(slot);
  const std::size_t count = waiting.size();
  for (std::size_t i = 0; i < count && i < kNamedDrops; ++i)
    s_.log.LogMessage(NotDelivered(slot, waiting[i]), true, runtime::colour::kError);
  if (count > kNamedDrops)
    s_.log.LogMessage(fmt::format("{}.ERROR: ... and {} more punches not delivered!",
                                  s_.slots.Name(slot), count - kNamedDrops),
                      true, runtime::colour::kError);
  RemoveHead(slot, count);
  state(slot).delivered_run = 0;
}

std::string DeliveryQueue::NotDelivered(int slot, const PunchRecord& record) {
  PunchRecord copy = record;
  return fmt::format("{}.ERROR: Punch not delivered! ({})", s_.slots.Name(slot),
                     s_.tokens.PunchSummary(copy));
}

void DeliveryQueue::Block(int slot) {
  SlotState& st = state(slot);
  st.blocked = true;
  st.retry_at = NowSeconds() + PauseSeconds(st.failures);
  if (st.failures < 8) ++st.failures;
}

void DeliveryQueue::Hold(int slot, const PunchRecord& record) {
  queue(slot).push_back(record);
  if (file_) file_->Appended(slot, record, queues_);
  EnforceBound(slot);
  Changed(slot);
}

void DeliveryQueue::InsertAt(int slot, std::size_t index, const PunchRecord& record) {
  auto& waiting = queue(slot);
  index = std::min(index, waiting.size());
  waiting.insert(waiting.begin() + static_cast<std::ptrdiff_t>(index), record);
  if (file_) {
    if (index == waiting.size() - 1)
      file_->Appended(slot, record, queues_);
    else
      file_->Inserted(slot, index, record, queues_);
  }
  EnforceBound(slot);
  Changed(slot);
}

void DeliveryQueue::RemoveHead(int slot, std::size_t count) {
  auto& waiting = queue(slot);
  count = std::min(count, waiting.size());
  if (count == 0) return;
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count));
  if (file_) file_->Removed(slot, count, queues_);
  Changed(slot);
}

void DeliveryQueue::EnforceBound(int slot) {
  SlotState& st = state(slot);
  while (Waiting(slot) > max_waiting_) {
    s_.log.LogMessage(
        fmt::format("{}.ERROR: Too many punches waiting ({}), the oldest is "
                    "dropped: Punch not delivered! ({})",
                    s_.slots.Name(slot), max_waiting_, s_.tokens.PunchSummary(queue(slot).front())),
        true, runtime::colour::kError);
    RemoveHead(slot, 1);
    if (st.give_back_cursor > 0) --st.give_back_cursor;
  }
}

void DeliveryQueue::Changed(int slot) {
  s_.slots.ShowWaiting(slot, Waiting(slot));
}

void DeliveryQueue::CheckDelivered(int slot) {
  SlotState& st = state(slot);
  if (st.delivered_run == 0 || !queue(slot).empty() || s_.slots.WriterBacklog(slot) > 0) return;
  s_.log.LogMessage(
      fmt::format("{}: {} delivered", s_.slots.Name(slot), WaitingCount(st.delivered_run)), true,
      runtime::colour::kSuccess);
  st.delivered_run = 0;
}

void DeliveryQueue::UpdateTimer() {
  bool needed = false;
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget && enabled_ && !closing_;
       ++slot) {
    const SlotState& st = state(slot);
    // A writer that holds punches the queue handed it is watched until it has sent them.
    if (st.away || (Connected(slot) && (Waiting(slot) > 0 || st.delivered_run > 0))) needed = true;
  }
  if (needed && timer_ == 0) {
    timer_ = s_.window.StartTimer(kTimerMs, [this] { Tick(); });
  } else if (!needed && timer_ != 0) {
    s_.window.StopTimer(timer_);
    timer_ = 0;
  }
}

}  // namespace core
