#pragma once

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}
namespace core {
class PunchIntake;
}
namespace ports {
class SlotTable;
class Connection;
}  // namespace ports
namespace duvuv {
class RadioRegistry;
}

namespace connectors {

class HttpGetter;

// What the web sources (ROCread, SiLive) use, owned by the application.
struct WebSourceServices {
  runtime::Settings& settings;
  runtime::Log& log;
  runtime::ErrorReporting& errors;
  const runtime::RunFlags& flags;
  host::Clock& clock;
  ui::Window& window;
  ports::SlotTable& slots;
  // A connect whose check with the service fails later gives the slot up through it.
  ports::Connection& connection;
  core::PunchIntake& intake;
  duvuv::RadioRegistry& registry;
  HttpGetter& http;
};

}  // namespace connectors
