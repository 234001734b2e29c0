// Reading the text fixtures under tests/fixtures: the fixture names of a folder, and the
// "name: value" directive lines of one fixture ("#" lines and blank lines skipped).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/hex.h"

namespace testing_support {

// The text without leading and trailing white space.
inline std::string TrimText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// The stems of the files in folder whose names end in extension (".txt"), sorted.
inline std::vector<std::string> FixtureNames(const std::filesystem::path& folder,
                                             std::string_view extension) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One directive line: its line number, the trimmed text before the first colon (the whole
// line when there is none) and the trimmed text after it.
struct FixtureDirective {
  int line = 0;
  std::string name;
  std::string value;
};

inline std::vector<FixtureDirective> ReadDirectives(const std::filesystem::path& path) {
  std::vector<FixtureDirective> directives;
  std::ifstream file(path);
  std::string text;
  for (int number = 1; std::getline(file, text); ++number) {
    text = TrimText(text);
    if (text.empty() || text[0] == '#') continue;
    const std::size_t colon = text.find(':');
    FixtureDirective d{number, TrimText(text.substr(0, colon)), ""};
    if (colon != std::string::npos) d.value = TrimText(text.substr(colon + 1));
    directives.push_back(d);
  }
  return directives;
}

// Hexadecimal pairs and "quoted text" (no escapes), as fixture lines write bytes.
inline std::string ParseFixtureBytes(std::string_view text) {
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      bytes += std::string(text.substr(i + 1, end - i - 1));
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      std::size_t end = i;
      while (end < text.size() && text[end] != '"') ++end;
      bytes += runtime::ParseHexImage(text.substr(i, end - i));
      i = end;
    }
  }
  return bytes;
}

// The input directives of the stream fixtures: "read" (bytes arriving on the line), "push"
// (bytes put into SourceBuffer) and "wait" (milliseconds passing). False for any other.
template <typename World>
bool ApplyInputDirective(World& world, const FixtureDirective& d) {
  if (d.name == "read") {
    world.line->Arrive(ParseFixtureBytes(d.value));
  } else if (d.name == "push") {
    world.slots.source_buffer += ParseFixtureBytes(d.value);
  } else if (d.name == "wait") {
    world.clock.Advance(std::stoi(d.value) / 1000.0);
  } else {
    return false;
  }
  return true;
}

}  // namespace testing_support
