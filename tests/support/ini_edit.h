#pragma once

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Changes one setting in a settings file while the program runs (it reads settings when it
// needs them), keeping everything else the program has written into the file.
namespace testing_support {

inline bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

inline std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Sets `key` in `[section]` to `value`: replaces the key's line, or adds it at the end of the
// section, or adds the section at the end of the file.
inline void SetIniValue(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Lines end as the file's first line ends (CR LF or LF).
  const bool crlf = !lines.empty() && lines.front().ends_with('\r');
  const std::string wanted = key + "=" + value + (crlf ? "\r" : "");
  std::size_t insert_at = lines.size();
  bool in_section = false;
  bool found_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (line.starts_with('[')) {
      if (in_section) {
        insert_at = i;
        in_section = false;
        break;
      }
      in_section = SameName(line, "[" + section + "]");
      found_section = found_section || in_section;
      continue;
    }
    const auto equals = line.find('=');
    if (in_section && equals != std::string::npos && SameName(Trimmed(line.substr(0, equals)), key)) {
      lines[i] = wanted;
      insert_at = std::string::npos;
      break;
    }
  }
  if (insert_at != std::string::npos) {
    if (!found_section) {
      lines.push_back("[" + section + "]" + (crlf ? "\r" : ""));
      insert_at = lines.size();
    }
    // Before the blank lines that end the section.
    while (insert_at > 0 && found_section && Trimmed(lines[insert_at - 1]).empty()) --insert_at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), wanted);
  }
  std::ostringstream out;
  for (const auto& line : lines) out << line << "\n";
  const std::string path_new = path + ".new";
  {
    std::ofstream file(path_new, std::ios::binary | std::ios::trunc);
    file << out.str();
  }
  std::rename(path_new.c_str(), path.c_str());
}

}  // namespace testing_support
