#include "runtime/message_list.h"

#include <algorithm>

namespace runtime {

std::string MessageList::CutToEntryLength(std::string text) {
  if (text.size() <= kMaxEntryLength) return text;
  text.resize(kMaxEntryLength);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "...";
}

bool MessageList::Add(std::string text, std::uint32_t colour) {
  bool dropped = false;
  if (entries_.size() >= kMaxEntries) {
    entries_.pop_front();
    dropped = true;
    // Keep the visible entries in place when the operator has scrolled back.
    if (top_index_ > 0) --top_index_;
    if (selected_) selected_ = *selected_ > 0 ? std::optional(*selected_ - 1) : std::nullopt;
  }
  entries_.push_back({CutToEntryLength(std::move(text)), colour});
  std::size_t index = entries_.size() - 1;
  // Follow new messages while the operator looks at the end of the list: within the
  // follow distance, or anywhere on the view when it is taller than that.
  if (index < top_index_ + std::max(kFollowDistance, visible_rows_ + 1)) {
    selected_ = index;
    if (index >= top_index_ + visible_rows_) top_index_ = index - visible_rows_ + 1;
  }
  return dropped;
}

void MessageList::Clear() {
  entries_.clear();
  top_index_ = 0;
  selected_.reset();
}

void MessageList::Extend(std::string_view text, std::uint32_t colour) {
  if (entries_.empty()) {
    Add(std::string(text), colour);
    return;
  }
  MessageEntry& entry = entries_.back();
  entry.text = CutToEntryLength(entry.text + std::string(text));
  if (colour != colour::kNormal) entry.colour = colour;
}

}  // namespace runtime
