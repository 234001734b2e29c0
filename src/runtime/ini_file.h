#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/files.h"

namespace runtime {

// The profile (INI) file functions: one file of [Section] headers and Key=Value lines.
// Section and key names are compared without regard to case; of duplicate keys (and
// sections) the first wins. The parsed file is kept between calls and re-read whenever the
// file on disk has changed, so an edit by another program is seen by the next read.
//
// A line that follows a line ending in " \" (blank, backslash) continues that line: it is
// never a section header or a key of its own. This is how values with line feeds are
// stored, and it keeps an operator's text from adding sections or keys to the file.
class IniFile {
 public:
  // The longest value, and the longest section text (lines joined by NUL characters).
  static constexpr std::size_t kMaxText = 32767;

  explicit IniFile(std::string path);
  const std::string& path() const { return path_; }
  void set_path(std::string path);

  // The value of a key exactly as it stands after "=" (leading blanks kept), or nothing
  // when the file, section or key is absent.
  std::optional<std::string> GetString(std::string_view section, std::string_view key);
  // The raw lines of a section in file order (blank lines left out), or nothing when
  // the section is absent.
  std::optional<std::vector<std::string>> GetSection(std::string_view section);
  // Replaces the value of the key in place, or appends the key to its section, or appends
  // the section at the end of the file. Line feeds of the value are written as continuation
  // lines, carriage returns are dropped; the file keeps its line ends (CRLF or LF) and every
  // other line as it was. Returns the errno of a failed write (0: written), EINVAL for a
  // section name holding "]" or a line end or a key that is empty, starts with "[" or holds
  // "=" or a line end.
  int WriteString(std::string_view section, std::string_view key, std::string_view value);

  // How many times the file has been read from disk (for tests of the cache).
  std::uint64_t file_reads() const { return file_reads_; }
  // A file changed less than this long ago may change again without a new time stamp
  // (file systems keep coarse times), so while it is that young each use compares the
  // contents too. Zero trusts the stamp alone.
  void set_settle_time(std::chrono::nanoseconds settle) {
    settle_ = settle;
    settled_ = false;
  }

 private:
  struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using NameIndex = std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual>;

  struct Line {
    std::size_t begin = 0;      // offset of the line in text_
    std::size_t length = 0;     // without its line end and a trailing CR
    std::size_t next = 0;       // offset of the following line
    std::size_t value = 0;      // offset of the value (after "="), npos when no key line
    bool blank = false;         // only blanks, tabs and CRs
    bool continuation = false;  // follows a line ending in " \"
    bool header = false;        // "[Name]"
  };
  struct Section {
    std::size_t header = 0;  // line index of "[Name]"
    std::size_t end = 0;     // line index of the next header, or the line count
    NameIndex keys;          // key -> line index, the first of duplicates
  };

  // Brings the cache up to date with the file; false when the file exists but cannot be
  // read (the error is in read_error_).
  bool Refresh();
  void Parse();
  void Clear();
  bool IsSettled(const host::FileStamp& stamp) const;
  std::string_view LineText(std::size_t index) const;
  const Section* FindSection(std::string_view name) const;
  // The line after a key's line and its continuation lines.
  std::size_t EndOfEntry(std::size_t line) const;

  std::string path_;
  std::chrono::nanoseconds settle_ = std::chrono::seconds(3);

  bool loaded_ = false;
  bool settled_ = false;
  int read_error_ = 0;
  host::FileStamp stamp_;
  std::string text_;
  bool crlf_ = false;
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  NameIndex section_index_;
  std::uint64_t file_reads_ = 0;
};

}  // namespace runtime
