#include "runtime/settings.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace runtime {
namespace {

// Cuts a value before its first "#" and removes the blanks and tabs around what is left
// ("FilePath = x.txt  # note" is "x.txt").
std::string StripComment(std::string_view text) {
  return TrimControl(text.substr(0, text.find('#')));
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
      return key && strip ? StripComment(text) : text;
    }
  }

  std::optional<std::string> value;
  if (key && !options.multi_line) {
    value = ini_.GetString(section, *key);
    ReportFileTrouble();
  } else {
    strip = false;
    auto lines = ini_.GetSection(section);
    ReportFileTrouble();
    if (lines) value = JoinLines(*lines);
    if (value && !value->empty() && options.multi_line) {
      *value = ReplaceAll(*value, std::string_view(" \\\0", 3), "\n");
      if (key) value = FindLineValue(*value, *key);
    }
  }
  // An empty value counts as missing.
  if (value && !value->empty()) return strip ? StripComment(*value) : *value;

  if (options.write_if_missing && key) WriteSetting(section, *key, default_value);
  return strip ? StripComment(default_value) : std::string(default_value);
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
  // The file keeps the mode its user gave it: a write replaces its contents only.
  int err = ini_.WriteString(section, key, value);
  ReportFileTrouble();
  // While the file is not in use the warning has said that nothing is written to it.
  if (ini_.trouble() && err == ini_.trouble()->error) return;
  errors_.CheckError(fmt::format("WriteSetting({})", key), err);
}

void Settings::ReportFileTrouble() {
  if (ini_.trouble_changes() == trouble_changes_seen_) return;
  trouble_changes_seen_ = ini_.trouble_changes();
  if (const auto& trouble = ini_.trouble()) {
    log_.LogMessage(fmt::format("ReadINI.WARNING: Settings file '{}' {}! Going on with {}; nothing "
                                "is written to the file until it is mended.",
                                ini_.path(), trouble->reason,
                                ini_.has_file_reading() ? "the settings last read from it"
                                                        : "the default settings"),
                    true, colour::kWarning);
  } else {
    log_.LogMessage(fmt::format("ReadINI: Settings file '{}' is in use again", ini_.path()), true,
                    colour::kSuccess);
  }
}

}  // namespace runtime
