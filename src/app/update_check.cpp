#include "app/update_check.h"

#include <fmt/format.h>

#include <cctype>

#include "connectors/http_get.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace app {
namespace {

std::string_view WithoutPrefix(std::string_view version) {
  while (!version.empty() && (version.front() == 'v' || version.front() == 'V' || version.front() == '.' ||
                              version.front() == ' ')) {
    version.remove_prefix(1);
  }
  return version;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  a = WithoutPrefix(a);
  b = WithoutPrefix(b);
  auto next = [](std::string_view& text) {
    long number = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && number < 100000000; ++i) {
      number = number * 10 + (text[i] - '0');
    }
    std::size_t dot = text.find('.', i);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return number;
  };
  while (!a.empty() || !b.empty()) {
    long x = next(a);
    long y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void CheckForUpdate(const UpdateCheckServices& services, const std::string& version) {
  std::string last = services.settings.ReadINI(
      "Config", "CheckForUpdate", "NEVER", {.write_if_missing = true, .strip_comment = true});
  if (last.empty() || runtime::EqualsNoCase(last, "NEVER")) return;
  std::string url = services.settings.ReadINI(
      "Config", "UpdateURL", " # the address of the file that names the newest version",
      {.write_if_missing = true, .strip_comment = true});
  if (url.empty()) {
    services.log.LogMessage("CheckForUpdate.WARNING: No [Config] UpdateURL to check for updates.",
                            true, runtime::colour::kWarning);
    return;
  }
  connectors::HttpCall call;
  call.url = url;
  runtime::Settings& settings = services.settings;
  runtime::Log& log = services.log;
  host::Clock& clock = services.clock;
  services.http.HttpGet(call, [&settings, &log, &clock, version](const std::string& result) {
    if (result.rfind("200 OK#", 0) != 0) {
      log.LogMessage("CheckForUpdate.WARNING: The update check failed: " + result, true,
                     runtime::colour::kWarning);
      return;
    }
    std::string body = result.substr(7);
    std::string newest = runtime::TrimControl(body.substr(0, body.find_first_of("\r\n")));
    std::string_view number = WithoutPrefix(newest);
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number.front()))) {
      log.LogMessage("CheckForUpdate.WARNING: The answer names no version: " + newest.substr(0, 80),
                     true, runtime::colour::kWarning);
      return;
    }
    settings.WriteSetting("Config", "CheckForUpdate", host::FormatYmd(clock.Now()));
    if (CompareVersions(newest, version) > 0) {
      log.LogMessage(fmt::format("CheckForUpdate: A new version of this software is available! (v{})",
                                 WithoutPrefix(newest)),
                     true, runtime::colour::kWarning);
    } else {
      log.LogMessage(fmt::format("CheckForUpdate: This software is up to date (v{}).", version), true,
                     runtime::colour::kInfo);
    }
  });
}

}  // namespace app
