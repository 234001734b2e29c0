/*
 * Registers the ROCread and SiLive kinds in the port kind table. Their handlers pass open, close,
 * ping and identification on to one RocSource and one LiveApiSource, both built on the services
 * held here. The lambdas capture this, so the WebSources object must outlive the table's use of
 * them.
 */
#include "connectors/web_sources.h"

#include "connectors/live_api_source.h"
#include "connectors/roc_source.h"
#include "ports/port_kind_table.h"

namespace connectors {
namespace {

// A web source's name in the history entry: its display name and "#", nothing before connect.
std::string HistoryName(const std::string& display_name) {
  // A display name "X" gives "X#"; an empty display name gives an empty string.
  return display_name.empty() ? std::string() : display_name + "#";
}

}  // namespace

// s_ is declared before roc_ and live_api_, so it is set up before both sources are built from it.
WebSources::WebSources(WebSourceServices services)
    : s_(services),
      roc_(std::make_unique<RocSource>(s_)),
      live_api_(std::make_unique<LiveApiSource>(s_)) {}

WebSources::~WebSources() = default;

void WebSources::Register(ports::PortKindTable& table) {
  ports::KindHandlers roc;
  roc.open = [this](int slot) { roc_->Open(slot); };
  roc.close = [this](int slot) { roc_->Close(slot); };
  // Ping takes no slot: the source polls on its own.
  roc.ping = [this] { roc_->Poll(); };
  roc.identification = [this] { return HistoryName(roc_->DisplayName()); };
  table.Register(ports::kind::kROCread, std::move(roc));

  ports::KindHandlers live_api;
  live_api.open = [this](int slot) { live_api_->Open(slot); };
  live_api.close = [this](int slot) { live_api_->Close(slot); };
  live_api.ping = [this] { live_api_->Poll(); };
  live_api.identification = [this] { return HistoryName(live_api_->DisplayName()); };
  table.Register(ports::kind::kSiLive, std::move(live_api));
}

}  // namespace connectors
