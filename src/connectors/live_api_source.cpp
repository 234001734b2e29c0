#include "connectors/live_api_source.h"

#include "connectors/web_source_services.h"
#include "runtime/log.h"

namespace connectors {

LiveApiSource::LiveApiSource(WebSourceServices& services) : s_(services) {}

void LiveApiSource::Open(int) { s_.log.LogMessage("Source.ERROR: not built yet", true, runtime::colour::kError); }

void LiveApiSource::Close(int) {}

void LiveApiSource::Poll() {}

}  // namespace connectors
