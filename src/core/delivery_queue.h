#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/port_slots.h"
#include "core/punch_record.h"
#include "core/waiting_punches_file.h"

namespace host {
class Clock;
}
namespace runtime {
class Log;
class Settings;
}  // namespace runtime
namespace ui {
class Window;
}

namespace core {

class PunchDispatch;
class TokenSubstitution;

// Keeps, per target, the punches the target could not take, and delivers them when it can:
// in order, before new ones, each once. A target dropped by a fault is connected again with a
// growing pause (2, 4, 8, 16, 30 s); a target that refused a punch is tried again the same way.
// The waiting punches are kept in a journal file so that they survive the end of the program.
class DeliveryQueue {
 public:
  // How many punches a writer may hold undelivered before the queue stops handing it more.
  static constexpr std::size_t kHandOverWindow = 200;
  static constexpr std::size_t kMaxWaitingPerTarget = 100000;
  static constexpr int kTimerMs = 100;

  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    const host::Clock& clock;
    ui::Window& window;
    TokenSubstitution& tokens;
    PunchDispatch& dispatch;
    PortSlots& slots;
  };

  explicit DeliveryQueue(Services services, std::size_t max_waiting = kMaxWaitingPerTarget);
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Reads [Config] KeepUndelivered and the punches the last run left waiting in the journal
  // `file_path` ("" keeps them in memory only). Until then every punch goes straight to the
  // writers, as with KeepUndelivered=NO.
  void Load(const std::string& file_path);
  bool enabled() const { return enabled_; }

  // A new punch for a target (every target slot is offered every accepted punch).
  void Offer(int slot, PunchRecord& record);
  // A writer hands back a punch it took and could not deliver; false when nothing keeps it.
  bool GiveBack(int slot, const PunchRecord& record);
  // Delivers what waits as far as the target takes it now.
  void Drain(int slot);
  // The timer's work: retries and reconnects whose time has come.
  void Tick();

  void TargetConnected(int slot);
  // `by_fault`: dropped with the error colour (not by the operator).
  void TargetDisconnected(int slot, bool by_fault);
  // The program ends: what waits stays for the next start, nothing is asked.
  void Closing();

  std::size_t Waiting(int slot) const;
  const std::deque<PunchRecord>& Punches(int slot) const {
    return queues_.at(static_cast<std::size_t>(slot));
  }
  bool away(int slot) const { return state(slot).away; }
  bool blocked(int slot) const { return state(slot).blocked; }

  // Connects a target again (set by the application: the connect toggle pressed).
  std::function<void(int)> reconnect;

 private:
  struct SlotState {
    bool away = false;
    bool blocked = false;
    double retry_at = 0;  // seconds on the clock's day scale
    int failures = 0;
    // Where the next punch handed back goes: after those handed back since the queue last
    // handed a punch to the writer.
    std::size_t give_back_cursor = 0;
    // Punches the queue handed to the writer (and the writer did not hand back) since its
    // last "delivered" line, which follows once the queue is empty and the writer holds none.
    std::size_t delivered_run = 0;
    // A punch is with the writer: a drain started from inside the write (a writer that
    // reconnected) waits for the timer.
    bool draining = false;
  };

  SlotState& state(int slot) { return states_.at(static_cast<std::size_t>(slot)); }
  const SlotState& state(int slot) const { return states_.at(static_cast<std::size_t>(slot)); }
  std::deque<PunchRecord>& queue(int slot) { return queues_.at(static_cast<std::size_t>(slot)); }
  bool Connected(int slot) const;
  bool WriterHasRoom(int slot) const;
  double NowSeconds() const;
  // The next attempt after a failure, with the growing pause.
  void Block(int slot);
  void Hold(int slot, const PunchRecord& record);
  void InsertAt(int slot, std::size_t index, const PunchRecord& record);
  void RemoveHead(int slot, std::size_t count);
  // Keeps the queue within its bound: the oldest punches beyond it are dropped.
  void EnforceBound(int slot);
  void Changed(int slot);
  void CheckDelivered(int slot);
  void AskAtDisconnect(int slot);
  void DropAll(int slot);
  std::string NotDelivered(int slot, const PunchRecord& record);
  void UpdateTimer();

  Services s_;
  std::unique_ptr<WaitingPunchesFile> file_;
  std::size_t max_waiting_;
  // Off until Load has read the setting: the punches go straight to the writers then.
  bool enabled_ = false;
  bool closing_ = false;
  int timer_ = 0;
  WaitingQueues queues_;
  std::array<SlotState, PortSlots::kSlotCount> states_;
};

}  // namespace core
