#pragma once

namespace host {
class Clock;
class KeySender;
class ProcessLauncher;
}  // namespace host
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct AppPaths;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}
namespace core {
class TokenSubstitution;
}
namespace ports {
class SlotTable;
}

namespace connectors {

class HttpGetter;

// The services the connectors use, owned by the application.
struct ConnectorServices {
  runtime::Settings& settings;
  runtime::Log& log;
  runtime::ErrorReporting& errors;
  const runtime::AppPaths& paths;
  const runtime::RunFlags& flags;
  host::Clock& clock;
  ui::Window& window;
  core::TokenSubstitution& tokens;
  ports::SlotTable& slots;
  host::KeySender& keys;
  host::ProcessLauncher& processes;
  // The HTTP client (without one the WebClient target does not connect).
  HttpGetter* http = nullptr;
};

}  // namespace connectors
