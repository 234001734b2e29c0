#include "host/system_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale.h>
#include <string_view>

namespace host {
namespace {

struct NamePair {
  std::string_view code;
  std::string_view name;
};

constexpr NamePair kLanguages[] = {
    {"C", "English"},      {"POSIX", "English"}, {"en", "English"},   {"de", "German"},
    {"sv", "Swedish"},     {"nb", "Norwegian"},  {"no", "Norwegian"}, {"nn", "Norwegian"},
    {"da", "Danish"},      {"fi", "Finnish"},    {"fr", "French"},    {"it", "Italian"},
    {"es", "Spanish"},     {"pt", "Portuguese"}, {"nl", "Dutch"},     {"cs", "Czech"},
    {"sk", "Slovak"},      {"pl", "Polish"},     {"hu", "Hungarian"}, {"et", "Estonian"},
    {"lv", "Latvian"},     {"lt", "Lithuanian"}, {"ru", "Russian"},   {"uk", "Ukrainian"},
    {"ja", "Japanese"},    {"zh", "Chinese"},    {"sl", "Slovenian"}, {"hr", "Croatian"},
    {"bg", "Bulgarian"},   {"ro", "Romanian"},   {"el", "Greek"},     {"tr", "Turkish"},
};

constexpr NamePair kCountries[] = {
    {"US", "United States"}, {"GB", "United Kingdom"}, {"DE", "Germany"},   {"AT", "Austria"},
    {"CH", "Switzerland"},   {"SE", "Sweden"},         {"NO", "Norway"},    {"DK", "Denmark"},
    {"FI", "Finland"},       {"FR", "France"},         {"IT", "Italy"},     {"ES", "Spain"},
    {"PT", "Portugal"},      {"NL", "Netherlands"},    {"BE", "Belgium"},   {"CZ", "Czechia"},
    {"SK", "Slovakia"},      {"PL", "Poland"},         {"HU", "Hungary"},   {"EE", "Estonia"},
    {"LV", "Latvia"},        {"LT", "Lithuania"},      {"RU", "Russia"},    {"UA", "Ukraine"},
    {"JP", "Japan"},         {"CN", "China"},          {"AU", "Australia"}, {"NZ", "New Zealand"},
    {"CA", "Canada"},        {"IE", "Ireland"},        {"SI", "Slovenia"},  {"HR", "Croatia"},
};

template <std::size_t N>
std::string Lookup(const NamePair (&table)[N], std::string_view code) {
  for (const auto& entry : table)
    if (entry.code == code) return std::string(entry.name);
  return std::string(code);
}

}  // namespace

std::string LocaleText() {
  // LC_ALL, then LC_MESSAGES, then LANG, as the C library resolves them.
  std::string locale = EnvironmentVariable("LC_ALL");
  if (locale.empty()) locale = EnvironmentVariable("LC_MESSAGES");
  if (locale.empty()) locale = EnvironmentVariable("LANG");
  if (locale.empty()) locale = "C";
  std::string_view text = locale;
  text = text.substr(0, text.find_first_of(".@"));
  std::string_view language = text.substr(0, text.find('_'));
  std::string_view country =
      text.find('_') == std::string_view::npos ? std::string_view() : text.substr(text.find('_') + 1);
  std::string country_name = country.empty() ? (language == "C" || language == "POSIX"
                                                     ? std::string("United States")
                                                     : std::string("Unknown"))
                                             : Lookup(kCountries, country);
  return country_name + "-" + Lookup(kLanguages, language);
}

std::string UserName() {
  passwd pw{};
  passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result)
    return result->pw_name;
  return EnvironmentVariable("USER");
}

std::string ComputerName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

OsInfo OperatingSystem() {
  OsInfo info;
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    info.caption = value;
  }
  utsname names{};
  if (uname(&names) == 0) {
    if (info.caption.empty()) info.caption = names.sysname;
    info.version = names.release;
  }
  return info;
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

long ProcessId() { return static_cast<long>(getpid()); }

std::string SystemMessageText(int code) {
  char buffer[1000] = {};
  // The GNU strerror_r returns the text, possibly not in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (!text) return {};
  std::string result = text;
  if (result.rfind("Unknown error", 0) == 0) return {};
  return result;
}

}  // namespace host
