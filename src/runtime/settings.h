#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/ini_file.h"

namespace runtime {

class Log;
class ErrorReporting;

struct ReadOptions {
  // Write the default (comment included) into the file when the key has no value.
  bool write_if_missing = false;
  // Cut the value at its first "#" and remove the blanks around what is left.
  bool strip_comment = false;
  // Read through the section so that lines ending in " \" continue on the next line.
  bool multi_line = false;
  // 1 to 9: a section "<Section>@<slot name>" overrides the section for that slot.
  int slot = 0;
};

// "Source" for slot 0, "Target" for slot 1, "Target2" ... "Target9".
std::string SlotName(int slot);

// True for "YES", "TRUE", "ON" and "1" (compared in upper case).
bool IsTrueKeyword(std::string_view value);

// The settings of the program. Nothing is cached by callers: each use reads the setting,
// so an edit of the file takes effect the next time the setting is read. A file that turns
// unusable while in use (IniFile::trouble) is warned about once per change, and the
// settings last read from it stay in force until it is usable again.
class Settings {
 public:
  Settings(IniFile& ini, Log& log, ErrorReporting& errors);

  // A key's value, or with no key (std::nullopt) the whole section as lines separated by
  // NUL characters. A missing or empty value gives `default_value`.
  std::string ReadINI(std::string_view section, std::optional<std::string_view> key,
                      std::string_view default_value, const ReadOptions& options = {});
  // A boolean setting, its comment removed.
  bool ReadBool(std::string_view section, std::string_view key, std::string_view default_value,
                bool write_if_missing = true, int slot = 0);
  // Writes one key; a failure is logged with the context "WriteSetting(<key>)". While the
  // file is not usable (IniFile::trouble) the value is kept in the reading in use only.
  void WriteSetting(std::string_view section, std::string_view key, std::string_view value);

  IniFile& ini() { return ini_; }
  // How many ReadINI calls were made (for measurements).
  std::uint64_t read_count() const { return read_count_; }

 private:
  // Logs a new trouble of the file, or its end.
  void ReportFileTrouble();

  IniFile& ini_;
  Log& log_;
  ErrorReporting& errors_;
  std::uint64_t read_count_ = 0;
  std::uint64_t trouble_changes_seen_ = 0;
};

}  // namespace runtime
