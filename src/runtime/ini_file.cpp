/*
 * Keeps a parsed copy of one settings file and brings it up to date on every call. GetString,
 * GetSection, WriteString and CheckFile all start with Refresh, which stats the file, rereads it
 * when the stamp changed or the file is still young, and either parses it into a new Reading or
 * records a Trouble that keeps the old Reading in use. A Reading indexes lines, sections and keys
 * by offsets into its own text, so each edit rebuilds the whole text and parses it again.
 */
#include "runtime/ini_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "runtime/error_reporting.h"

namespace runtime {
namespace {

constexpr std::size_t kNone = std::string::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// ASCII only: bytes outside A to Z, UTF-8 bytes included, compare as they are.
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
  // Needs both characters, so a lone backslash, or a line of just "\", does not continue.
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
    // Example with LF line ends: "a\r\nb" is written as "a \", a line end and "b", which the
    // parser reads back as a continuation.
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

// Hashes the lowered bytes, so names that differ only in ASCII case hash alike, as NoCaseEqual
// needs for them to match.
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

// Clears every cached state, so the next call reads the new path as a first reading, which is not
// judged.
void IniFile::set_path(std::string path) {
  path_ = std::move(path);
  loaded_ = false;
  from_file_ = false;
  reading_ = Reading{};
  trouble_.reset();
}

bool IniFile::IsSettled(const host::FileStamp& stamp) const {
  // Example: with the 3 s default, a file stamped 1 s ago is not settled, so each use rereads it
  // and compares the contents even when the stamp is unchanged.
  if (settle_.count() <= 0) return true;
  std::int64_t now = host::FileTimeNow();
  std::int64_t newest = std::max(stamp.modified_ns, stamp.changed_ns);
  return now - newest >= settle_.count();
}

const std::optional<IniFile::Trouble>& IniFile::CheckFile() {
  Refresh();
  return trouble_;
}

void IniFile::Refresh() {
  host::FileStamp stamp = host::StatFile(path_);
  // Fast paths: an unchanged stamp is trusted only once the file is settled, both for a good
  // reading and for known trouble.
  if (loaded_ && settled_ && stamp == stamp_) return;
  if (trouble_ && trouble_settled_ && stamp == trouble_stamp_) return;

  if (stamp.exists && !host::FileExists(path_)) {
    // A folder, a pipe or a device: a pipe would hold the program until someone writes.
    return SetTrouble({host::IsDirectory(path_) ? EISDIR : ENODEV,
                       "cannot be read (it is not a regular file)"},
                      stamp, {});
  }
  std::string contents;
  int err = 0;
  if (stamp.exists) {
    ++file_reads_;
    err = host::ReadWholeFile(path_, contents);
    // The file vanished between the stat and the read, so it is treated like a missing file with
    // an empty stamp.
    if (err == ENOENT) {
      stamp = host::FileStamp{};
      err = 0;
    }
  }
  if (err != 0) {
    return SetTrouble({err, "cannot be read (" + SystemErrorText(err) + ")"}, stamp, contents);
  }
  // A file missing from the start is not trouble: the program runs on an empty reading until a
  // file appears.
  if (!stamp.exists && from_file_) return SetTrouble({ENOENT, "is missing"}, stamp, {});

  // Parses only when the text or its origin changed; otherwise the reading is kept and only its
  // stamp is renewed.
  if (!(loaded_ && stamp.exists == from_file_ && contents == reading_.text)) {
    Reading candidate;
    candidate.text = std::move(contents);
    candidate.Parse();
    // Only a reading that came from the file is guarded; the first reading, or one that replaces
    // an empty start, is taken as it is.
    if (from_file_) {
      if (std::optional<Trouble> trouble = Judge(candidate))
        return SetTrouble(std::move(*trouble), stamp, candidate.text);
    }
    reading_ = std::move(candidate);
  }
  stamp_ = stamp;
  settled_ = !stamp.exists || IsSettled(stamp);
  loaded_ = true;
  from_file_ = stamp.exists;
  ClearTrouble();
}

std::optional<IniFile::Trouble> IniFile::Judge(const Reading& candidate) const {
  std::string_view text = candidate.text;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos)
    return Trouble{EBADMSG, "is empty"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Allowed are all bytes from 0x20 on, tab through carriage return, and 0x1A; the first other
    // byte decides the reason.
    if (c >= 0x20 || (c >= '\t' && c <= '\r') || c == 0x1a) continue;
    if (c == 0) return Trouble{EBADMSG, "holds NUL bytes (binary data, or text saved as UTF-16)"};
    return Trouble{EBADMSG, fmt::format("holds binary data (byte 0x{:02X} in line {})", c,
                                        1 + std::count(text.begin(), text.begin() + i, '\n'))};
  }
  if (candidate.sections.empty()) return Trouble{EBADMSG, "has no [Section] header"};
  // A reading in use without sections, such as the empty start, accepts any candidate that has a
  // header.
  if (reading_.sections.empty()) return std::nullopt;
  std::string_view first;  // the first section of the reading in use names what was lost
  // One shared section name, compared without case, is enough; the loop also notes the first
  // section of the reading in use for the message.
  for (const auto& [name, index] : reading_.section_index) {
    if (candidate.section_index.count(name) != 0) return std::nullopt;
    if (index == 0) first = name;
  }
  return Trouble{EBADMSG, fmt::format("has none of the sections it had, such as [{}]", first)};
}

void IniFile::SetTrouble(Trouble trouble, const host::FileStamp& stamp,
                         std::string_view contents) {
  // The contents hash tells apart two broken files with the same stamp, which a coarse clock can
  // give.
  std::size_t hash = std::hash<std::string_view>{}(contents);
  bool same = trouble_ && *trouble_ == trouble && trouble_stamp_ == stamp &&
              trouble_contents_ == hash;
  // Settledness is renewed even for the same trouble, so an aging file stops being reread.
  trouble_settled_ = !stamp.exists || IsSettled(stamp);
  if (same) return;
  trouble_ = std::move(trouble);
  trouble_stamp_ = stamp;
  trouble_contents_ = hash;
  ++trouble_changes_;
}

void IniFile::ClearTrouble() {
  if (!trouble_) return;
  trouble_.reset();
  ++trouble_changes_;
}

void IniFile::Reading::Parse() {
  lines.clear();
  sections.clear();
  section_index.clear();
  crlf = false;
  bool continues = false;
  bool first_line_end = true;
  std::size_t open_section = kNone;  // the section whose keys are being indexed
  std::size_t pos = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < text.size()) {
    std::size_t newline = text.find('\n', pos);
    std::size_t stop = newline == kNone ? text.size() : newline;
    // The line end style comes from the first line end alone; a file without any line end stays
    // LF.
    if (newline != kNone && first_line_end) {
      crlf = stop > pos && text[stop - 1] == '\r';
      first_line_end = false;
    }
    Line line;
    line.begin = pos;
    line.next = newline == kNone ? text.size() : newline + 1;
    std::size_t end = stop;
    if (end > pos && text[end - 1] == '\r') --end;
    line.length = end - pos;
    line.value = kNone;
    std::string_view view(text.data() + pos, line.length);
    line.blank = view.find_first_not_of(" \t\r") == std::string_view::npos;
    line.continuation = continues;
    continues = EndsInContinuation(view);
    std::size_t index = lines.size();

    if (!line.continuation) {
      std::size_t first = view.find_first_not_of(" \t");
      std::size_t close = kNone;
      if (first != kNone && view[first] == '[') close = view.find(']', first + 1);
      if (close != kNone) {
        // A header never continues, even when its line ends in " \".
        continues = false;
        line.header = true;
        if (open_section != kNone) sections[open_section].end = index;
        std::string name(TrimBlanks(view.substr(first + 1, close - first - 1)));
        if (section_index.find(name) == section_index.end()) {
          open_section = sections.size();
          Section section;
          section.header = index;
          section_index.emplace(std::move(name), open_section);
          sections.push_back(std::move(section));
        } else {
          // Keys below a duplicate header are indexed nowhere, so GetString cannot find them, and
          // the first section still ends at this header.
          open_section = kNone;  // a later duplicate: the first section wins
        }
      } else if (std::size_t equals = view.find('='); equals != kNone) {
        line.value = pos + equals + 1;
        if (open_section != kNone) {
          std::string key(TrimBlanks(view.substr(0, equals)));
          // emplace keeps the line of the first of duplicate keys.
          sections[open_section].keys.emplace(std::move(key), index);
        }
      }
    }
    lines.push_back(line);
    pos = line.next;
  }
  if (open_section != kNone) sections[open_section].end = lines.size();
}

std::string_view IniFile::Reading::LineText(std::size_t index) const {
  const Line& line = lines[index];
  return std::string_view(text.data() + line.begin, line.length);
}

const IniFile::Section* IniFile::Reading::FindSection(std::string_view name) const {
  auto found = section_index.find(TrimBlanks(name));
  return found == section_index.end() ? nullptr : &sections[found->second];
}

std::size_t IniFile::Reading::EndOfEntry(std::size_t line) const {
  std::size_t next = line + 1;
  while (next < lines.size() && lines[next].continuation) ++next;
  return next;
}

std::optional<std::string> IniFile::GetString(std::string_view section, std::string_view key) {
  Refresh();
  const Section* found = reading_.FindSection(section);
  if (!found) return std::nullopt;
  auto entry = found->keys.find(TrimBlanks(key));
  if (entry == found->keys.end()) return std::nullopt;
  const Line& line = reading_.lines[entry->second];
  // Only the key's own line is returned: continuation lines are left out, and the text is cut at
  // kMaxText characters.
  std::size_t length = line.begin + line.length - line.value;
  return std::string(reading_.text.data() + line.value, std::min(length, kMaxText));
}

std::optional<std::vector<std::string>> IniFile::GetSection(std::string_view section) {
  Refresh();
  const Section* found = reading_.FindSection(section);
  if (!found) return std::nullopt;
  std::vector<std::string> result;
  std::size_t total = 0;  // length of the lines joined by one separator each
  for (std::size_t i = found->header + 1; i < found->end; ++i) {
    // Blank continuation lines are kept, since they belong to a value.
    if (reading_.lines[i].blank && !reading_.lines[i].continuation) continue;
    std::string_view text = reading_.LineText(i);
    std::size_t separator = result.empty() ? 0 : 1;
    // The budget counts one separator between lines: with 32760 characters taken, room is 32767 -
    // 32760 - 1 = 6, so a 10-character line is cut to 6.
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
  Refresh();

  const Reading& r = reading_;
  const std::string& text = r.text;
  std::string_view eol = r.crlf ? "\r\n" : "\n";
  std::string encoded = EncodeValue(value, eol);
  std::string entry = std::string(key_name) + "=" + encoded + std::string(eol);
  // What goes before a new line written after `line` so that it stands on a line of its
  // own: a line end when the file ends without one, and a blank line when `line` would
  // make the new line its continuation.
  auto separator_after = [&](std::size_t line) {
    std::string separator;
    const Line& after = r.lines[line];
    // A last line ended by a lone CR gets the LF that completes its line end: a whole line
    // end after the CR would leave the CR in its value.
    if (after.next == after.begin + after.length || text[after.next - 1] != '\n')
      separator += text[after.next - 1] == '\r' ? std::string_view("\n") : eol;
    // A header never makes the next line a continuation, so only other lines are checked.
    if (!after.header && EndsInContinuation(r.LineText(line))) separator += eol;
    return separator;
  };

  std::string updated;
  if (const Section* found = r.FindSection(section_name)) {
    auto existing = found->keys.find(key_name);
    if (existing != found->keys.end()) {
      // The value and any continuation lines of the old value are replaced; the key as it
      // stands and the line end of the entry stay.
      const Line& last = r.lines[r.EndOfEntry(existing->second) - 1];
      std::size_t from = r.lines[existing->second].value;
      // Ends at the content of the last continuation line, before its line end. Example: "k=a \"
      // followed by "b", replaced with "c", gives "k=c".
      std::size_t to = last.begin + last.length;
      updated.reserve(text.size() + encoded.size());
      updated.append(text, 0, from).append(encoded).append(text, to);
    } else {
      // After the last non-blank line of the section (its header when it has none).
      std::size_t last = found->end;
      while (last > found->header + 1 && r.lines[last - 1].blank && !r.lines[last - 1].continuation)
        --last;
      // Turns a count into the index of that line; when the section has no non-blank line, this is
      // its header.
      --last;
      std::size_t at = r.lines[last].next;
      updated.reserve(text.size() + entry.size() + 4);
      updated.append(text, 0, at).append(separator_after(last)).append(entry).append(text, at);
    }
  } else {
    updated = text;
    if (!r.lines.empty()) updated += separator_after(r.lines.size() - 1);
    updated.append("[").append(section_name).append("]").append(eol).append(entry);
  }

  if (trouble_) {
    // The file is not touched: the value lives in the reading in use until the file is
    // usable again.
    reading_.text = std::move(updated);
    reading_.Parse();
    return trouble_->error;
  }
  // An unchanged text leaves the file and its stamp alone.
  if (updated == text && stamp_.exists) return 0;
  int err = host::ReplaceFileContents(path_, updated);
  if (err != 0) return err;
  reading_.text = std::move(updated);
  reading_.Parse();
  // Restats, so the program's own write matches the stamp and is not read back as a change from
  // outside.
  stamp_ = host::StatFile(path_);
  settled_ = IsSettled(stamp_);
  loaded_ = true;
  from_file_ = true;
  return 0;
}

}  // namespace runtime
