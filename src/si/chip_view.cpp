/*
 * Keeps the chip view's rows and sends each change to the window along with the whole state. A
 * readout calls BeginChip, then AddEntry and AddSummary, then EndChip or AbandonChip. Normally
 * each entry becomes a row at once. When ChipMerge is on and an earlier chip is kept, entries are
 * only collected, and EndChip replaces the rows with both chips merged and coloured. previous_ and
 * current_ carry the entries from one chip to the next.
 */
#include "si/chip_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/date.h"
#include "runtime/log.h"
#include "runtime/message_list.h"

namespace si {
namespace {

constexpr const char* kTooltip =
    "List of punches from chip readout\n\nColors used:\n"
    "WHITE = Default, only one chip read\nGREEN = Found on *both* chips\n"
    "YELLOW = Found only on chip *one*\nRED = Found only on chip *two*\n\n"
    "To activate ChipMerge mode, either\nclick here or keep the ALT-key pressed,\n"
    "then read the additional chip.";

std::string SpecialLabel(std::int32_t code) {
  switch (-code) {
    case 7: return "  CLR";
    case 10: return "  CHK";
    case 3: return "  STA";
    case 4: return "  FIN ";
    case 5: return "  RDO ";
    default: return "  ??? ";
  }
}

bool SamePunch(const ChipEntry& a, const ChipEntry& b) {
  if (a.code != b.code || a.has_time != b.has_time) return false;
  if (!a.has_time) return true;
  // Times are fractions of a day, so the difference is scaled to seconds; the 1e-6 slack absorbs
  // rounding, so 10:00:00 and 10:00:01 still match.
  return std::fabs(a.time - b.time) * host::kSecondsPerDay <= ChipView::kSamePunchSeconds + 1e-6;
}

}  // namespace

ChipView::ChipView(ui::Window& window, runtime::Log& log) : window_(window), log_(log) {
  state_.tooltip = kTooltip;
}

void ChipView::Push(ui::ChipViewChange::Kind kind) {
  ui::ChipViewChange change;
  change.kind = kind;
  window_.ChipViewChanged(state_, change);
}

void ChipView::SetShown(bool shown) {
  if (state_.shown == shown) return;
  state_.shown = shown;
  Push(ui::ChipViewChange::Kind::kShown);
}

void ChipView::ActivateMerge() {
  // The message is logged on every click, even when merge mode is already on.
  log_.LogMessage("Source.ChipRead: Activated ChipMerge mode!", true, runtime::colour::kSuccess);
  if (state_.merge_mode) return;
  state_.merge_mode = true;
  Push(ui::ChipViewChange::Kind::kMergeMode);
}

void ChipView::Clear() {
  state_.rows.clear();
  state_.summary.clear();
  positions_ = 0;
  Push(ui::ChipViewChange::Kind::kCleared);
}

void ChipView::BeginChip() {
  // An empty current chip does not overwrite previous_, so the chip to merge with survives.
  if (!current_.empty()) previous_ = current_;
  current_.clear();
  // With no earlier chip, merge mode stays on and waits, and this chip is shown normally.
  merging_ = state_.merge_mode && !previous_.empty();
  if (!merging_) Clear();
}

void ChipView::AddRow(const ChipEntry& entry, std::uint32_t colour) {
  // Only punches are numbered; special entries get 0 and show their label instead.
  const int position = entry.code > 0 ? ++positions_ : 0;
  state_.rows.push_back(FormatRow(entry, position, colour));
  Push(ui::ChipViewChange::Kind::kRowAdded);
}

void ChipView::AddEntry(const ChipEntry& entry) {
  current_.push_back(entry);
  if (!merging_) AddRow(entry, 0);
}

void ChipView::AddSummary(const std::string& line) {
  state_.summary.push_back(line);
  Push(ui::ChipViewChange::Kind::kSummaryAdded);
}

void ChipView::EndChip() {
  if (!merging_) return;
  merging_ = false;
  // The new chip's summary lines are copied because Clear empties them; they are shown again below
  // the merged rows.
  std::vector<std::string> summary = state_.summary;
  Clear();
  for (const MergedEntry& merged : Merge(previous_, current_)) AddRow(merged.entry, merged.colour);
  for (const std::string& line : summary) AddSummary(line);
  // Merge mode ends after one merge, so each further merge needs another activation.
  state_.merge_mode = false;
  Push(ui::ChipViewChange::Kind::kMergeMode);
}

void ChipView::AbandonChip() {
  if (merging_) {
    // The first chip stays the one to merge with; what the abandoned chip added is dropped.
    merging_ = false;
    current_ = previous_;
    return;
  }
  // The rows shown stay; a merge takes the last chip read completely.
  current_.clear();
}

ui::ChipViewRow ChipView::FormatRow(const ChipEntry& entry, int position, std::uint32_t colour) {
  ui::ChipViewRow row;
  row.colour = colour;
  if (entry.code < 0) {
    row.label = SpecialLabel(entry.code);
    row.code = entry.station > 0 ? fmt::format("{:>3}", entry.station) : "   ";
  } else {
    row.label = fmt::format("{:>2}", position);
    row.code = fmt::format("{:>3}", entry.code);
  }
  if (!entry.has_time) {
    row.time = "--:--:--";
  } else {
    row.time = host::FormatHms(entry.time);
    if (entry.milliseconds >= 0) row.time += fmt::format(".{:03}", entry.milliseconds % 1000);
  }
  return row;
}

std::vector<ChipView::MergedEntry> ChipView::Merge(const std::vector<ChipEntry>& first,
                                                   const std::vector<ChipEntry>& second) {
  std::vector<MergedEntry> merged;
  // taken keeps a row of the second chip from matching two rows of the first; the first unmatched
  // equal row wins.
  std::vector<bool> taken(second.size(), false);
  for (const ChipEntry& a : first) {
    std::uint32_t colour = kOnlyFirst;
    for (std::size_t i = 0; i < second.size(); ++i) {
      if (taken[i] || !SamePunch(a, second[i])) continue;
      taken[i] = true;
      colour = kBoth;
      break;
    }
    merged.push_back({a, colour});
  }
  for (std::size_t i = 0; i < second.size(); ++i)
    if (!taken[i]) merged.push_back({second[i], kOnlySecond});
  // Timed entries sort first, by time; the stable sort keeps untimed entries in merge order, the
  // first chip's before the second's unmatched ones.
  std::stable_sort(merged.begin(), merged.end(), [](const MergedEntry& x, const MergedEntry& y) {
    if (x.entry.has_time != y.entry.has_time) return x.entry.has_time;
    return x.entry.has_time && x.entry.time < y.entry.time;
  });
  return merged;
}

}  // namespace si
