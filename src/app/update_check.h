#pragma once

#include <string>
#include <string_view>

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
}  // namespace runtime
namespace connectors {
class HttpGetter;
}

namespace app {

struct UpdateCheckServices {
  runtime::Settings& settings;
  runtime::Log& log;
  host::Clock& clock;
  connectors::HttpGetter& http;
};

// The update check at start-up. [Config] CheckForUpdate is "NEVER" by default: no check.
// Any other value (the date of the last check) asks [Config] UpdateURL through the HTTP
// client for the newest version (the first line of the answer), logs whether this version
// (`version`, "0.1.0") is the newest and stores today's date as the last check. The answer
// arrives later, from the message loop.
void CheckForUpdate(const UpdateCheckServices& services, const std::string& version);

// -1, 0 or 1 as version `a` is older than, the same as or newer than `b` ("0.10.1" against
// "v0.9"): dot-separated numbers compared in turn, a missing number counting as 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace app
