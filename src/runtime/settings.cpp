#include "runtime/settings.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace runtime {
namespace {

// Cuts a value before its first "#" and removes the blanks before it; leading blanks stay.
std::string StripComment(std::string text) {
  std::size_t hash = text.find('#');
  if (hash == std::string::npos) return text;
  return TrimTrailingBlanks(std::string_view(text).substr(0, hash));
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\0';
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The value of the first line of a NUL-separated text that begins with exactly `key` and
// "=", up to the end of that line.
std::optional<std::string> FindLineValue(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string SlotName(int slot) {
  if (slot == 0) return "Source";
  if (slot == 1) return "Target";
  return fmt::format("Target{}", slot);
}

bool IsTrueKeyword(std::string_view value) {
  // Blanks around the word do not make it false ("Debug = YES").
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string upper = UpperCase(value);
  return upper == "YES" || upper == "TRUE" || upper == "ON" || upper == "1";
}

Settings::Settings(IniFile& ini, Log& log, ErrorReporting& errors)
    : ini_(ini), log_(log), errors_(errors) {}

std::string Settings::ReadINI(std::string_view section, std::optional<std::string_view> key,
                              std::string_view default_value, const ReadOptions& options) {
  ++read_count_;
  bool strip = options.strip_comment;
  if (options.slot != 0) {
    std::string override_section = fmt::format("{}@{}", section, SlotName(options.slot));
    ReadOptions plain;
    plain.multi_line = options.multi_line;
    std::string text = ReadINI(override_section, key, "", plain);
    if (!text.empty()) {
      log_.LogMessage(fmt::format("ReadINI: Target-specific config used: [{}] {}", override_section,
                                  key ? *key : std::string_view("*")),
                      true, 0);
      return key && strip ? StripComment(std::move(text)) : text;
    }
  }

  std::optional<std::string> value;
  if (key && !options.multi_line) {
    value = ini_.GetString(section, *key);
  } else {
    strip = false;
    if (auto lines = ini_.GetSection(section)) value = JoinLines(*lines);
    if (value && !value->empty() && options.multi_line) {
      *value = ReplaceAll(*value, std::string_view(" \\\0", 3), "\n");
      if (key) value = FindLineValue(*value, *key);
    }
  }
  // An empty value counts as missing.
  if (value && !value->empty()) return strip ? StripComment(std::move(*value)) : *value;

  if (options.write_if_missing && key) WriteSetting(section, *key, default_value);
  std::string result(default_value);
  return strip ? StripComment(std::move(result)) : result;
}

bool Settings::ReadBool(std::string_view section, std::string_view key,
                        std::string_view default_value, bool write_if_missing, int slot) {
  ReadOptions options;
  options.write_if_missing = write_if_missing;
  options.strip_comment = true;
  options.slot = slot;
  return IsTrueKeyword(ReadINI(section, key, default_value, options));
}

void Settings::WriteSetting(std::string_view section, std::string_view key,
                            std::string_view value) {
  host::ClearReadOnly(ini_.path());  // errors ignored: the write reports what matters
  int err = ini_.WriteString(section, key, value);
  errors_.CheckError(fmt::format("WriteSetting({})", key), err);
}

}  // namespace runtime
