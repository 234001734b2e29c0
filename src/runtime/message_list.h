#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Colours are 0xBBGGRR and double as the severity of a message.
namespace colour {
inline constexpr std::uint32_t kNormal = 0;
inline constexpr std::uint32_t kSuccess = 0xccffcc;  // a punch arrived, a success
inline constexpr std::uint32_t kInfo = 0xffcccc;     // information about the program
inline constexpr std::uint32_t kWarning = 0x99ffff;
inline constexpr std::uint32_t kError = 0xccccff;
}  // namespace colour

struct MessageEntry {
  std::string text;
  std::uint32_t colour = colour::kNormal;
};

// The message list as the operator sees it: at most kMaxEntries entries, the oldest
// dropped first, each entry cut to kMaxEntryLength characters. It also keeps the view
// state that decides whether the list follows new messages.
class MessageList {
 public:
  static constexpr std::size_t kMaxEntries = 15001;
  static constexpr std::size_t kMaxEntryLength = 450;
  static constexpr std::size_t kFollowDistance = 20;

  // Adds an entry (cut to its maximum length); returns true when the oldest was dropped.
  bool Add(std::string text, std::uint32_t colour);
  // Appends text to the newest entry; a colour other than 0 replaces the entry's colour.
  void Extend(std::string_view text, std::uint32_t colour);

  // Empties the list (the operator's clear command).
  void Clear();

  const std::deque<MessageEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const MessageEntry& newest() const { return entries_.back(); }

  // The first visible entry (set by the view when the operator scrolls).
  std::size_t top_index() const { return top_index_; }
  void set_top_index(std::size_t index) { top_index_ = index; }
  // How many entries the view shows; selecting an entry scrolls it into view.
  void set_visible_rows(std::size_t rows) { visible_rows_ = rows > 0 ? rows : 1; }
  std::optional<std::size_t> selected() const { return selected_; }

  // Cuts a text to the entry length: at most 450 characters, trailing blanks removed, "...".
  static std::string CutToEntryLength(std::string text);

 private:
  std::deque<MessageEntry> entries_;
  std::size_t top_index_ = 0;
  std::size_t visible_rows_ = 10;
  std::optional<std::size_t> selected_;
};

}  // namespace runtime
