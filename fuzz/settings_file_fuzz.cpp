// libFuzzer target: the settings file (IniFile, Settings) reading any bytes.
//
// Input: one mode byte, then the file's bytes. Mode bits: 0 the file held a usable reading
// before (the bytes replace it, as an editor would); 1 ReadINI strips comments; 2 ReadINI
// reads multi-line; 3 ReadINI looks for a slot's section first; 4 the last line of the bytes
// is written as the value of the first key found (else of "FuzzKey" in "Fuzz").
//
// The file is one file per process in the target's temporary folder (in memory where the
// system has /dev/shm), rewritten for each input.
//
// Besides the sanitizers' findings, a run fails when
// - a value or a section read is longer than IniFile::kMaxText or holds a line feed;
// - a write that reports success does not read back (from a new reading of the file), or
//   changes the value of another key that was read before it.

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_temp_folder.h"
#include "host/fake_clock.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "ui/scripted_window.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "settings_file_fuzz: %s\n", what);
  std::abort();
}

// The settings file of this process: its folder made once, the file rewritten per input.
const fuzz_support::InputFile& File() {
  static const fuzz_support::InputFile file("settings_file_fuzz", "Zeb_Duvuv.ini");
  return file;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// A name as the program's own settings have them: letters, digits, "_", "@", "." and "-".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '@' || c == '.' || c == '-';
  });
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The sections and keys the bytes seem to name (a rough look, not the parser's), a few each.
struct Names {
  std::vector<std::string> sections;
  std::vector<std::pair<std::string, std::string>> keys;  // section, key
  std::string last_line;
};

Names NamesIn(std::string_view text) {
  Names names;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    names.last_line = std::string(text.substr(start, end - start));
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      section =
          std::string(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      if (names.sections.size() < 8) names.sections.push_back(section);
    } else if (const std::size_t equals = line.find('=');
               equals != std::string_view::npos && names.keys.size() < 16) {
      names.keys.emplace_back(section, std::string(Trimmed(line.substr(0, equals))));
    }
    start = end + 1;
  }
  return names;
}

void CheckText(const std::optional<std::string>& value, bool joined) {
  if (!value) return;
  if (value->size() > runtime::IniFile::kMaxText) Fail("a value longer than kMaxText");
  if (!joined && value->find('\n') != std::string::npos) Fail("a value with a line feed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const fuzz_support::InputFile& file = File();

  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  paths.program_folder = file.folder.path;
  paths.ini_path = file.path;
  runtime::Log log{clock, window, paths};
  log.KeepInMemory();
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini(file.path);
  runtime::Settings settings{ini, log, errors};

  // The time stamps alone tell a change (the file system's clock is coarse: the sizes differ).
  ini.set_settle_time(std::chrono::nanoseconds(0));
  if ((mode & 0x01) != 0) {
    std::string usable = "[Source]\nPort=ttyUSB0\n[Target]\nKind=FILE\n";
    if (usable.size() == text.size()) usable += "\n";
    file.Hold(usable);
    (void)ini.GetString("Source", "Port");
  }
  file.Hold(text);

  runtime::ReadOptions options;
  options.strip_comment = (mode & 0x02) != 0;
  options.multi_line = (mode & 0x04) != 0;
  options.slot = (mode & 0x08) != 0 ? 1 + (mode >> 5) % 9 : 0;

  const Names names = NamesIn(text);
  std::vector<std::optional<std::string>> before;
  for (const auto& [section, key] : names.keys) {
    before.push_back(ini.GetString(section, key));
    CheckText(before.back(), false);
    CheckText(settings.ReadINI(section, key, "default", options), options.multi_line);
  }
  for (const std::string& section : names.sections) {
    const auto lines = ini.GetSection(section);
    if (lines) {
      std::size_t total = 0;
      for (const std::string& line : *lines) {
        total += line.size();
        if (line.find('\n') != std::string::npos) Fail("a section line with a line feed");
      }
      if (total > runtime::IniFile::kMaxText) Fail("a section longer than kMaxText");
    }
    CheckText(settings.ReadINI(section, std::nullopt, "", options), true);
  }
  (void)settings.ReadBool("Source", "Debug", "NO", /*write_if_missing=*/false);

  if ((mode & 0x10) == 0) return 0;
  std::string section = "Fuzz", key = "FuzzKey";
  if (!names.keys.empty() && IsPlainName(Trimmed(names.keys[0].first)) &&
      IsPlainName(names.keys[0].second)) {
    section = std::string(Trimmed(names.keys[0].first));
    key = names.keys[0].second;
  }
  const std::string& value = names.last_line;
  const int error = ini.WriteString(section, key, value);
  if (error != 0 || ini.trouble()) return 0;

  // What a new reading of the file gives: the value (without carriage returns; one that ends
  // in " \" with a blank after it, so that it does not swallow the next line), and every
  // other key as before.
  std::string expected;
  for (char c : value)
    if (c != '\r') expected += c;
  if (expected.size() >= 2 && expected.substr(expected.size() - 2) == " \\") expected += ' ';
  runtime::IniFile again(file.path);
  again.set_settle_time(std::chrono::nanoseconds(0));
  if (again.GetString(section, key) != expected.substr(0, runtime::IniFile::kMaxText))
    Fail("a written value does not read back");
  for (std::size_t i = 0; i < names.keys.size(); ++i) {
    const auto& [other_section, other_key] = names.keys[i];
    if (SameName(Trimmed(other_section), section) && SameName(other_key, key)) continue;
    if (again.GetString(other_section, other_key) != before[i])
      Fail("a write changed the value of another key");
  }
  return 0;
}
