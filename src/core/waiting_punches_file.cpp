/*
 * Keeps the per-target queues of waiting punches on disk as an append-only journal. Each line is
 * "A" (append), "I" (insert at an index) or "D" (remove a count from the front), followed by a
 * blank and a CRC of the line in eight hex digits. Load replays the journal into emptied queues,
 * leaves out damaged or unfitting lines, then rewrites the file. Appended, Inserted and Removed
 * are called with the queues already changed and add one line. Write falls back to a full Rewrite
 * when the file has gone stale or the journal has grown too long. Failed logs only the first error
 * of a run; Succeeded re-arms it.
 */
#include "core/waiting_punches_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/error_reporting.h"
#include "runtime/log.h"

namespace core {
namespace {

// One entry per byte value, built at compile time for the byte-at-a-time loop of Crc32.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// The journal grows to this many lines beyond four per waiting punch before it is rewritten.
constexpr std::size_t kJournalSlack = 1000;

// 17 significant digits let from_chars read the same double back; the field order matches
// ParseRecord.
std::string RecordFields(const PunchRecord& record) {
  return fmt::format("{} {} {} {:.17g} {}", record.ChipNr, record.CodeNr, record.StationMode,
                     record.PunchTime, record.PunchSubSec);
}

// Splits on each single blank, so two blanks or a trailing blank give an empty field, which
// ParseNumber rejects.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  // The whole text must be consumed: "12x" fails.
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseRecord(const std::vector<std::string_view>& fields, std::size_t first,
                 PunchRecord& record) {
  // Exactly five fields must follow `first`; the sub-second must lie in 0 to 255 and the time must
  // be finite.
  return fields.size() == first + 5 && ParseNumber(fields[first], record.ChipNr) &&
         ParseNumber(fields[first + 1], record.CodeNr) &&
         ParseNumber(fields[first + 2], record.StationMode) &&
         ParseNumber(fields[first + 3], record.PunchTime) && std::isfinite(record.PunchTime) &&
         ParseNumber(fields[first + 4], record.PunchSubSec) && record.PunchSubSec >= 0 &&
         record.PunchSubSec <= 255;
}

std::size_t TotalWaiting(const WaitingQueues& queues) {
  std::size_t total = 0;
  for (const auto& queue : queues) total += queue.size();
  return total;
}

// Applies one checked line to the queues; false when it does not fit them.
bool Apply(std::string_view text, WaitingQueues& queues) {
  const std::vector<std::string_view> fields = Fields(text);
  int slot = 0;
  // The queues are indexed by slot number itself, so only target slots are accepted.
  if (fields.size() < 2 || fields[0].size() != 1 || !ParseNumber(fields[1], slot) ||
      slot < PortSlots::kFirstTarget || slot > PortSlots::kLastTarget)
    return false;
  auto& queue = queues[static_cast<std::size_t>(slot)];
  PunchRecord record;
  std::size_t number = 0;
  switch (fields[0][0]) {
    case 'A':
      if (!ParseRecord(fields, 2, record)) return false;
      queue.push_back(record);
      return true;
    case 'I':
      // An index equal to the size is allowed and appends: with two queued, "I 3 2 ..." inserts at
      // the end.
      if (fields.size() < 3 || !ParseNumber(fields[2], number) || number > queue.size() ||
          !ParseRecord(fields, 3, record))
        return false;
      queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(number), record);
      return true;
    case 'D':
      // All checks come before the erase, so a rejected line leaves the queue unchanged.
      if (fields.size() != 3 || !ParseNumber(fields[2], number) || number > queue.size())
        return false;
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(number));
      return true;
    default:
      return false;
  }
}

}  // namespace

// Empty text gives 0, because the start value and the final XOR cancel.
std::uint32_t Crc32(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

WaitingPunchesFile::WaitingPunchesFile(runtime::Log& log, std::string path)
    : log_(log), path_(std::move(path)) {}

std::string WaitingPunchesFile::AppendLine(int slot, const PunchRecord& record) {
  return fmt::format("A {} {}", slot, RecordFields(record));
}

std::string WaitingPunchesFile::InsertLine(int slot, std::size_t index, const PunchRecord& record) {
  return fmt::format("I {} {} {}", slot, index, RecordFields(record));
}

std::string WaitingPunchesFile::RemoveLine(int slot, std::size_t count) {
  return fmt::format("D {} {}", slot, count);
}

std::string WaitingPunchesFile::Checked(std::string_view line) {
  // The check is the blank plus eight digits, nine characters in all, which Load relies on.
  return fmt::format("{} {:08x}\n", line, Crc32(line));
}

void WaitingPunchesFile::Load(WaitingQueues& queues) {
  for (auto& queue : queues) queue.clear();
  std::string contents;
  int err = host::ReadWholeFile(path_, contents);
  // A missing file means nothing was waiting; `file_` stays closed, so the first Write rewrites.
  if (err == ENOENT) return;  // nothing was left waiting
  if (err != 0) {
    Failed(err);
    // A stale journal makes the next Write rewrite it in full.
    stale_ = true;
    return;
  }

  std::size_t number = 0;
  for (std::size_t start = 0; start < contents.size();) {
    ++number;
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) {
      log_.LogMessage(fmt::format("Punch queue file {}: line {} is incomplete (the program "
                                  "ended while writing it), left out",
                                  path_, number),
                      true, runtime::colour::kWarning);
      break;
    }
    std::string_view line(contents.data() + start, end - start);
    start = end + 1;
    std::size_t blank = line.rfind(' ');
    std::uint32_t check = 0;
    // Base 16 also accepts capital digits, and only the numeric value is compared.
    bool valid = blank != std::string_view::npos && line.size() - blank == 9;
    if (valid) {
      std::string_view hex = line.substr(blank + 1);
      auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), check, 16);
      valid = ec == std::errc() && ptr == hex.data() + hex.size() &&
              check == Crc32(line.substr(0, blank));
    }
    if (!valid) {
      log_.LogMessage(
          fmt::format("Punch queue file {}: line {} is damaged, left out", path_, number), true,
          runtime::colour::kWarning);
      continue;
    }
    if (!Apply(line.substr(0, blank), queues)) {
      log_.LogMessage(fmt::format("Punch queue file {}: line {} does not fit the punches "
                                  "before it, left out",
                                  path_, number),
                      true, runtime::colour::kWarning);
    }
  }
  // Compaction leaves one "A" line per waiting punch, dropping the lines that were left out.
  Rewrite(queues);
}

void WaitingPunchesFile::Appended(int slot, const PunchRecord& record,
                                  const WaitingQueues& queues) {
  Write(Checked(AppendLine(slot, record)), queues);
}

void WaitingPunchesFile::Inserted(int slot, std::size_t index, const PunchRecord& record,
                                  const WaitingQueues& queues) {
  Write(Checked(InsertLine(slot, index, record)), queues);
}

void WaitingPunchesFile::Removed(int slot, std::size_t count, const WaitingQueues& queues) {
  Write(Checked(RemoveLine(slot, count)), queues);
}

void WaitingPunchesFile::Write(const std::string& line, const WaitingQueues& queues) {
  // A file deleted, replaced or moved away (or its folder) since it was opened no longer
  // holds the journal: it is written anew.
  if (!stale_) {
    // CheckPath is only asked for an open file.
    const host::RecordFile::PathState state =
        file_.IsOpen() ? file_.CheckPath() : host::RecordFile::PathState::kMissing;
    stale_ = state == host::RecordFile::PathState::kMissing ||
             state == host::RecordFile::PathState::kOtherFile;
  }
  // The queues already hold the change, so the rewrite covers it without the line.
  if (stale_) {
    Rewrite(queues);
    return;
  }
  int err = file_.AppendRecord(line);
  if (err != 0) {
    Failed(err);
    stale_ = true;
    return;
  }
  Succeeded();
  ++journal_lines_;
  const std::size_t total = TotalWaiting(queues);
  // With 3 punches waiting, a rewrite comes once the journal passes 4 × 3 + 1000 = 1012 lines; an
  // empty queue set rewrites at once to an empty file.
  if (total == 0 || journal_lines_ > 4 * total + kJournalSlack) Rewrite(queues);
}

bool WaitingPunchesFile::Rewrite(const WaitingQueues& queues) {
  std::string contents;
  std::size_t lines = 0;
  // Slots in order and each queue front to back, so a replay rebuilds every queue in the same
  // order.
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget; ++slot) {
    for (const PunchRecord& record : queues[static_cast<std::size_t>(slot)]) {
      contents += Checked(AppendLine(slot, record));
      ++lines;
    }
  }
  // Closed before the replacement and reopened on the new file.
  file_.Close();
  int err = host::ReplaceFileContents(path_, contents);
  if (err == 0) err = file_.Open(path_);
  if (err != 0) {
    file_.Close();
    Failed(err);
    stale_ = true;
    return false;
  }
  // The line count restarts at the lines just written.
  journal_lines_ = lines;
  stale_ = false;
  Succeeded();
  return true;
}

void WaitingPunchesFile::Failed(int err) {
  // Later errors stay silent until a success calls Succeeded.
  if (failure_logged_) return;
  failure_logged_ = true;
  log_.LogMessage(fmt::format("Punch queue file {}: {}", path_, runtime::SystemErrorText(err)),
                  true, runtime::colour::kError);
}

void WaitingPunchesFile::Succeeded() {
  failure_logged_ = false;
}

}  // namespace core
