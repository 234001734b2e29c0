#pragma once

#include <memory>
#include <string>

#include "connectors/web_source_services.h"

namespace ports {
class PortKindTable;
}

namespace connectors {

class RocSource;
class LiveApiSource;

// The web-polling source kinds (ROCread, SiLive): their state for the run and their
// handlers in the port kind table (with the name for the history entry). A poll runs when
// the ping-due flag asks for it; its request never holds the program, and its answer is
// handled when it comes.
class WebSources {
 public:
  explicit WebSources(WebSourceServices services);
  ~WebSources();

  void Register(ports::PortKindTable& table);

 private:
  WebSourceServices s_;
  std::unique_ptr<RocSource> roc_;
  std::unique_ptr<LiveApiSource> live_api_;
};

}  // namespace connectors
