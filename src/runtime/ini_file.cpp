#include "runtime/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace runtime {
namespace {

constexpr std::size_t kNone = std::string::npos;

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line ending in blank and backslash continues on the next line.
bool EndsInContinuation(std::string_view text) {
  return text.size() >= 2 && text[text.size() - 2] == ' ' && text.back() == '\\';
}

// A value as it goes into the file: each line feed becomes the continuation form " \" and
// a line end, carriage returns are dropped, and a value that itself ends in " \" gets a
// blank so that it does not swallow the line after it.
std::string EncodeValue(std::string_view value, std::string_view eol) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += " \\";
      out += eol;
    } else {
      out += c;
    }
  }
  if (EndsInContinuation(out)) out += ' ';
  return out;
}

bool IsValidSectionName(std::string_view name) {
  return !name.empty() && name.find_first_of("]\r\n") == std::string_view::npos;
}

bool IsValidKeyName(std::string_view key) {
  return !key.empty() && key.front() != '[' && key.find_first_of("=\r\n") == std::string_view::npos;
}

}  // namespace

std::size_t IniFile::NoCaseHash::operator()(std::string_view text) const {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(Lower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

bool IniFile::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

void IniFile::set_path(std::string path) {
  path_ = std::move(path);
  loaded_ = false;
  text_.clear();
  Clear();
}

void IniFile::Clear() {
  lines_.clear();
  sections_.clear();
  section_index_.clear();
  crlf_ = false;
}

bool IniFile::IsSettled(const host::FileStamp& stamp) const {
  if (settle_.count() <= 0) return true;
  std::int64_t now = host::FileTimeNow();
  std::int64_t newest = std::max(stamp.modified_ns, stamp.changed_ns);
  return now - newest >= settle_.count();
}

bool IniFile::Refresh() {
  host::FileStamp stamp = host::StatFile(path_);
  if (loaded_ && settled_ && stamp == stamp_) return true;

  std::string contents;
  int err = 0;
  if (stamp.exists) {
    ++file_reads_;
    err = host::ReadWholeFile(path_, contents);
    if (err == ENOENT) {
      stamp.exists = false;
      err = 0;
    }
  }
  if (err != 0) {
    // Unreadable: nothing is cached, so that the next use tries again.
    loaded_ = false;
    read_error_ = err;
    text_.clear();
    Clear();
    return false;
  }
  read_error_ = 0;
  bool unchanged = loaded_ && contents == text_;
  stamp_ = stamp;
  settled_ = !stamp.exists || IsSettled(stamp);
  loaded_ = true;
  if (!unchanged) {
    text_ = std::move(contents);
    Parse();
  }
  return true;
}

void IniFile::Parse() {
  Clear();
  bool continues = false;
  bool first_line_end = true;
  std::size_t open_section = kNone;  // the section whose keys are being indexed
  std::size_t pos = 0;
  while (pos < text_.size()) {
    std::size_t newline = text_.find('\n', pos);
    std::size_t stop = newline == kNone ? text_.size() : newline;
    if (newline != kNone && first_line_end) {
      crlf_ = stop > pos && text_[stop - 1] == '\r';
      first_line_end = false;
    }
    Line line;
    line.begin = pos;
    line.next = newline == kNone ? text_.size() : newline + 1;
    std::size_t end = stop;
    if (end > pos && text_[end - 1] == '\r') --end;
    line.length = end - pos;
    line.value = kNone;
    std::string_view text(text_.data() + pos, line.length);
    line.blank = text.find_first_not_of(" \t\r") == std::string_view::npos;
    line.continuation = continues;
    continues = EndsInContinuation(text);
    std::size_t index = lines_.size();

    if (!line.continuation) {
      std::size_t first = text.find_first_not_of(" \t");
      std::size_t close = kNone;
      if (first != kNone && text[first] == '[') close = text.find(']', first + 1);
      if (close != kNone) {
        continues = false;
        line.header = true;
        if (open_section != kNone) sections_[open_section].end = index;
        std::string name(TrimBlanks(text.substr(first + 1, close - first - 1)));
        if (section_index_.find(name) == section_index_.end()) {
          open_section = sections_.size();
          Section section;
          section.header = index;
          section_index_.emplace(std::move(name), open_section);
          sections_.push_back(std::move(section));
        } else {
          open_section = kNone;  // a later duplicate: the first section wins
        }
      } else if (std::size_t equals = text.find('='); equals != kNone) {
        line.value = pos + equals + 1;
        if (open_section != kNone) {
          std::string key(TrimBlanks(text.substr(0, equals)));
          sections_[open_section].keys.emplace(std::move(key), index);
        }
      }
    }
    lines_.push_back(line);
    pos = line.next;
  }
  if (open_section != kNone) sections_[open_section].end = lines_.size();
}

std::string_view IniFile::LineText(std::size_t index) const {
  const Line& line = lines_[index];
  return std::string_view(text_.data() + line.begin, line.length);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  auto found = section_index_.find(TrimBlanks(name));
  return found == section_index_.end() ? nullptr : &sections_[found->second];
}

std::size_t IniFile::EndOfEntry(std::size_t line) const {
  std::size_t next = line + 1;
  while (next < lines_.size() && lines_[next].continuation) ++next;
  return next;
}

std::optional<std::string> IniFile::GetString(std::string_view section, std::string_view key) {
  if (!Refresh()) return std::nullopt;
  const Section* found = FindSection(section);
  if (!found) return std::nullopt;
  auto entry = found->keys.find(TrimBlanks(key));
  if (entry == found->keys.end()) return std::nullopt;
  const Line& line = lines_[entry->second];
  std::size_t length = line.begin + line.length - line.value;
  return std::string(text_.data() + line.value, std::min(length, kMaxText));
}

std::optional<std::vector<std::string>> IniFile::GetSection(std::string_view section) {
  if (!Refresh()) return std::nullopt;
  const Section* found = FindSection(section);
  if (!found) return std::nullopt;
  std::vector<std::string> result;
  std::size_t total = 0;  // length of the lines joined by one separator each
  for (std::size_t i = found->header + 1; i < found->end; ++i) {
    if (lines_[i].blank && !lines_[i].continuation) continue;
    std::string_view text = LineText(i);
    std::size_t separator = result.empty() ? 0 : 1;
    if (total + separator >= kMaxText) break;
    std::size_t room = kMaxText - total - separator;
    if (text.size() > room) {
      result.emplace_back(text.substr(0, room));
      break;
    }
    result.emplace_back(text);
    total += separator + text.size();
  }
  return result;
}

int IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view section_name = TrimBlanks(section);
  std::string_view key_name = TrimBlanks(key);
  if (!IsValidSectionName(section_name) || !IsValidKeyName(key_name)) return EINVAL;
  // An existing file that cannot be read is not replaced by a file of one key.
  if (!Refresh()) return read_error_;

  std::string_view eol = crlf_ ? "\r\n" : "\n";
  std::string encoded = EncodeValue(value, eol);
  std::string entry = std::string(key_name) + "=" + encoded + std::string(eol);
  // What goes before a new line written after `line` so that it stands on a line of its
  // own: a line end when the file ends without one, and a blank line when `line` would
  // make the new line its continuation.
  auto separator_after = [&](std::size_t line) {
    std::string separator;
    const Line& after = lines_[line];
    if (after.next == after.begin + after.length || text_[after.next - 1] != '\n') separator += eol;
    if (!after.header && EndsInContinuation(LineText(line))) separator += eol;
    return separator;
  };

  std::string updated;
  if (const Section* found = FindSection(section_name)) {
    auto existing = found->keys.find(key_name);
    if (existing != found->keys.end()) {
      // The value and any continuation lines of the old value are replaced; the key as it
      // stands and the line end of the entry stay.
      const Line& last = lines_[EndOfEntry(existing->second) - 1];
      std::size_t from = lines_[existing->second].value;
      std::size_t to = last.begin + last.length;
      updated.reserve(text_.size() + encoded.size());
      updated.append(text_, 0, from).append(encoded).append(text_, to);
    } else {
      // After the last non-blank line of the section (its header when it has none).
      std::size_t last = found->end;
      while (last > found->header + 1 && lines_[last - 1].blank && !lines_[last - 1].continuation)
        --last;
      --last;
      std::size_t at = lines_[last].next;
      updated.reserve(text_.size() + entry.size() + 4);
      updated.append(text_, 0, at).append(separator_after(last)).append(entry).append(text_, at);
    }
  } else {
    updated = text_;
    if (!lines_.empty()) updated += separator_after(lines_.size() - 1);
    updated.append("[").append(section_name).append("]").append(eol).append(entry);
  }

  if (updated == text_ && stamp_.exists) return 0;
  int err = host::ReplaceFileContents(path_, updated);
  if (err != 0) return err;
  text_ = std::move(updated);
  Parse();
  stamp_ = host::StatFile(path_);
  settled_ = IsSettled(stamp_);
  loaded_ = true;
  read_error_ = 0;
  return 0;
}

}  // namespace runtime
