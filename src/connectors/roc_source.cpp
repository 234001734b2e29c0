#include "connectors/roc_source.h"

#include "connectors/web_source_services.h"
#include "runtime/log.h"

namespace connectors {

RocSource::RocSource(WebSourceServices& services) : s_(services) {}

void RocSource::Open(int) { s_.log.LogMessage("Source.ERROR: not built yet", true, runtime::colour::kError); }

void RocSource::Close(int) {}

void RocSource::Poll() {}

}  // namespace connectors
