#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/window.h"

namespace runtime {
class Log;
}

namespace si {

// One entry of a chip as the chip view keeps it: a punch (code 1 to 1023) or a special
// entry (minus its station mode, with its own station code in `station`).
struct ChipEntry {
  std::int32_t code = 0;
  std::int32_t station = 0;
  bool has_time = false;
  double time = 0;  // date-time
  // Milliseconds, shown as ".000", when known (-1: not known).
  int milliseconds = -1;
};

// The chip view as engine state: the rows of the chip read last (or of two chips merged),
// pushed to the window as they change.
//
// ChipMerge: once activated, the next chip read is merged into the rows of the chip shown.
// A row of the second chip is the same punch as a row of the first when both have the same
// code (special entries: the same kind) and their times differ by at most one second (or
// neither has a time); each row of one chip matches at most one row of the other. Merged
// rows are ordered by time (entries without a time last) and coloured: found on both chips
// green, only on the first yellow, only on the second red.
class ChipView {
 public:
  static constexpr std::uint32_t kBoth = 0xccffcc;
  static constexpr std::uint32_t kOnlyFirst = 0x99ffff;
  static constexpr std::uint32_t kOnlySecond = 0xccccff;
  static constexpr double kSamePunchSeconds = 1.0;

  ChipView(ui::Window& window, runtime::Log& log);

  const ui::ChipViewState& state() const { return state_; }
  void SetShown(bool shown);
  // ChipMerge for the next chip; logs "Source.ChipRead: Activated ChipMerge mode!".
  void ActivateMerge();

  // A chip's readout begins: the view is cleared, unless ChipMerge waits for this chip.
  void BeginChip();
  void AddEntry(const ChipEntry& entry);
  void AddSummary(const std::string& line);
  // The chip is complete: a pending merge is shown now.
  void EndChip();
  // The chip's readout was abandoned: a pending merge waits for the next chip.
  void AbandonChip();

  // The label, code and time texts of an entry; `position` numbers the punches.
  static ui::ChipViewRow FormatRow(const ChipEntry& entry, int position, std::uint32_t colour);
  // Both chips' entries merged and coloured (see the class comment).
  struct MergedEntry {
    ChipEntry entry;
    std::uint32_t colour = 0;
  };
  static std::vector<MergedEntry> Merge(const std::vector<ChipEntry>& first,
                                        const std::vector<ChipEntry>& second);

 private:
  void Push(ui::ChipViewChange::Kind kind);
  void Clear();
  void AddRow(const ChipEntry& entry, std::uint32_t colour);

  ui::Window& window_;
  runtime::Log& log_;
  ui::ChipViewState state_;
  std::vector<ChipEntry> previous_;  // the chip shown before the current one
  std::vector<ChipEntry> current_;
  bool merging_ = false;             // the current chip is merged at its end
  int positions_ = 0;
};

}  // namespace si
