#pragma once

#include <string>

// Facts about the host for the start-up banner and the HTTP client.
namespace host {

// "<English country name>-<English language name>" from the locale, e.g. "United States-English".
std::string LocaleText();
std::string UserName();
std::string ComputerName();
// Operating system caption and version: PRETTY_NAME of /etc/os-release (or the kernel
// name) and the kernel release; empty texts when neither can be read.
struct OsInfo {
  std::string caption;
  std::string version;
};
OsInfo OperatingSystem();
// The value of an environment variable, "" when unset.
std::string EnvironmentVariable(const char* name);
// Process id of this program.
long ProcessId();

// The host's message text for a system error code (errno), untrimmed; "" when it has none.
std::string SystemMessageText(int code);

}  // namespace host
