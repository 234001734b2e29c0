#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/port_slots.h"
#include "core/punch_record.h"
#include "host/files.h"

namespace runtime {
class Log;
}

namespace core {

// The punches waiting for each target, one queue per slot (slot 0 stays empty).
using WaitingQueues = std::array<std::deque<PunchRecord>, PortSlots::kSlotCount>;

// CRC-32 (the polynomial of zip files) of a text.
std::uint32_t Crc32(std::string_view text);

// The journal of the waiting punches in the program folder ("<exe name>.queue"), so that they
// survive the end of the program, also a crash or kill -9. Each change is one line appended
// in one write (no fsync: the lines are in the system's cache as soon as write() returns):
//   "A <slot> <ChipNr> <CodeNr> <StationMode> <PunchTime> <PunchSubSec> <crc>"  at the tail
//   "I <slot> <index> <ChipNr> <CodeNr> <StationMode> <PunchTime> <PunchSubSec> <crc>"
//   "D <slot> <count> <crc>"  <count> punches taken off the head
// <crc> is the CRC-32 of the line before it, in 8 hex digits. The file is rewritten with "A"
// lines only at start, when every queue is empty, and when the journal grew long.
// A write that fails is logged once ("Punch queue file <path>: <error>"); the queues keep
// working in memory and the next change rewrites the whole file.
class WaitingPunchesFile {
 public:
  WaitingPunchesFile(runtime::Log& log, std::string path);

  const std::string& path() const { return path_; }

  // Replays the journal into `queues` (emptied first). A line that is torn (no line end),
  // fails its check or does not parse is left out with a warning naming its line number.
  // The file is then rewritten with what waits.
  void Load(WaitingQueues& queues);

  // One change each; `queues` is the state after it (for a rewrite).
  void Appended(int slot, const PunchRecord& record, const WaitingQueues& queues);
  void Inserted(int slot, std::size_t index, const PunchRecord& record,
                const WaitingQueues& queues);
  void Removed(int slot, std::size_t count, const WaitingQueues& queues);

  // Lines written since the last rewrite (for tests and the compaction).
  std::size_t journal_lines() const { return journal_lines_; }

  // The text of one line without its check and line end.
  static std::string AppendLine(int slot, const PunchRecord& record);
  static std::string InsertLine(int slot, std::size_t index, const PunchRecord& record);
  static std::string RemoveLine(int slot, std::size_t count);
  // The line with its check and line end.
  static std::string Checked(std::string_view line);

 private:
  void Write(const std::string& line, const WaitingQueues& queues);
  // Writes the file anew with what waits; true on success.
  bool Rewrite(const WaitingQueues& queues);
  void Failed(int err);
  void Succeeded();

  runtime::Log& log_;
  std::string path_;
  host::RecordFile file_;
  std::size_t journal_lines_ = 0;
  // The file does not hold what waits (a write failed): the next change rewrites it.
  bool stale_ = false;
  // A failure has been logged and no write has succeeded since.
  bool failure_logged_ = false;
};

}  // namespace core
