#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"

namespace runtime {

// The profile (INI) file functions: one file of [Section] headers and Key=Value lines.
// Section and key names are compared without regard to case; of duplicate keys (and
// sections) the first wins. The parsed file is kept between calls and re-read whenever the
// file on disk has changed, so an edit by another program is seen by the next read.
class IniFile {
 public:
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
  // the section at the end of the file. Returns the errno of a failed write (0: written).
  int WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  // (Free for the implementation: cached lines, their stamp, the index.)
  std::string path_;
};

}  // namespace runtime
