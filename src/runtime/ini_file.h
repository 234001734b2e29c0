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
// A UTF-8 byte-order mark at the start of the file is not part of its first line.
//
// Damage: once a reading of the file is in use, a changed file that is no settings file
// any more does not replace it. The reading in use stays, and trouble() says why the file
// is not used, until the file changes into a usable one again. Not usable is a file that
// cannot be read, that is missing or empty (blanks only), that holds control bytes other
// than tab, line feed, vertical tab, form feed, carriage return and end-of-file (NUL bytes
// come from binary files and UTF-16 text), that has no section header, or that has none of
// the sections of the reading in use (when that had any). While there is trouble nothing
// is written to the file. The first reading (when nothing is in use yet) is taken as it is,
// except when it cannot be read.
class IniFile {
 public:
  // The longest value, and the longest section text (lines joined by NUL characters).
  static constexpr std::size_t kMaxText = 32767;

  // Why the file on disk is not the reading in use.
  struct Trouble {
    int error = 0;       // ENOENT when missing, the read's errno, else EBADMSG
    std::string reason;  // "is missing", "cannot be read (Permission denied)", ...
    bool operator==(const Trouble&) const = default;
  };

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
  // lines, carriage returns are dropped; the file keeps its line ends (CRLF or LF), its mode
  // and every other line as it was. Returns the errno of a failed write (0: written), EINVAL
  // for a section name holding "]" or a line end or a key that is empty, starts with "[" or
  // holds "=" or a line end. While there is trouble the value goes only into the reading in
  // use and the result is the trouble's error.
  int WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Looks at the file (as every read and write does) and tells why it is not in use, or
  // nothing when it is.
  const std::optional<Trouble>& CheckFile();
  const std::optional<Trouble>& trouble() const { return trouble_; }
  // Counts the changes of trouble(): each new trouble and each end of one.
  std::uint64_t trouble_changes() const { return trouble_changes_; }
  // Whether the reading in use came from the file (false before the file first existed).
  bool has_file_reading() const { return from_file_; }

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
    std::size_t begin = 0;      // offset of the line in the text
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
  // One parsed state of the file.
  struct Reading {
    std::string text;
    bool crlf = false;
    std::vector<Line> lines;
    std::vector<Section> sections;
    NameIndex section_index;

    void Parse();
    std::string_view LineText(std::size_t index) const;
    const Section* FindSection(std::string_view name) const;
    // The line after a key's line and its continuation lines.
    std::size_t EndOfEntry(std::size_t line) const;
  };

  // Brings the reading in use up to date with the file, or notes the trouble that keeps
  // the file from being used.
  void Refresh();
  // Why `candidate` may not replace the reading in use, or nothing.
  std::optional<Trouble> Judge(const Reading& candidate) const;
  void SetTrouble(Trouble trouble, const host::FileStamp& stamp, std::string_view contents);
  void ClearTrouble();
  bool IsSettled(const host::FileStamp& stamp) const;

  std::string path_;
  std::chrono::nanoseconds settle_ = std::chrono::seconds(3);

  bool loaded_ = false;
  bool settled_ = false;
  bool from_file_ = false;
  host::FileStamp stamp_;
  Reading reading_;
  std::uint64_t file_reads_ = 0;

  // The file as last seen while it could not be used.
  std::optional<Trouble> trouble_;
  host::FileStamp trouble_stamp_;
  std::size_t trouble_contents_ = 0;  // a hash of what the file held
  bool trouble_settled_ = false;
  std::uint64_t trouble_changes_ = 0;
};

}  // namespace runtime
