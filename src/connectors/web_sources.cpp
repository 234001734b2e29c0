#include "connectors/web_sources.h"

#include "connectors/live_api_source.h"
#include "connectors/roc_source.h"
#include "ports/port_kind_table.h"

namespace connectors {

WebSources::WebSources(WebSourceServices services)
    : s_(services),
      roc_(std::make_unique<RocSource>(s_)),
      live_api_(std::make_unique<LiveApiSource>(s_)) {}

WebSources::~WebSources() = default;

void WebSources::Register(ports::PortKindTable& table) {
  ports::KindHandlers roc;
  roc.open = [this](int slot) { roc_->Open(slot); };
  roc.close = [this](int slot) { roc_->Close(slot); };
  roc.ping = [this] { roc_->Poll(); };
  table.Register(ports::kind::kROCread, std::move(roc));

  ports::KindHandlers live_api;
  live_api.open = [this](int slot) { live_api_->Open(slot); };
  live_api.close = [this](int slot) { live_api_->Close(slot); };
  live_api.ping = [this] { live_api_->Poll(); };
  table.Register(ports::kind::kSiLive, std::move(live_api));
}

std::string WebSources::Identification(std::int32_t kind) const {
  const std::string* name = nullptr;
  if (kind == ports::kind::kROCread) name = &roc_->DisplayName();
  if (kind == ports::kind::kSiLive) name = &live_api_->DisplayName();
  return name == nullptr || name->empty() ? std::string() : *name + "#";
}

}  // namespace connectors
