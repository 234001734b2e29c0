#pragma once

#include <string_view>

namespace host {
class Clock;
}
namespace runtime {
class Log;
struct RunFlags;
}  // namespace runtime

namespace duvuv {

class RadioRegistry;

// The SRR ping records (0xA7) that the radios of the own network send on their own: the
// radio's identity, its traffic statistics and firmware, its message counter (a counter that
// goes backwards is an unexpected reset) and its battery, kept in the registry.
class SrrPingRecords {
 public:
  struct Services {
    RadioRegistry& registry;
    runtime::Log& log;
    const runtime::RunFlags& flags;
    const host::Clock& clock;
  };
  explicit SrrPingRecords(Services services) : s_(services) {}

  // `record`: the message as handed on (0xA7 and its parameter bytes); `socket`: the
  // connection it came through, or -1.
  void Decode(std::string_view record, int socket);

 private:
  Services s_;
};

}  // namespace duvuv
