#include "connectors/web_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "connectors/connector_services.h"
#include "connectors/http_get.h"
#include "connectors/web_client_request.h"
#include "core/substitute_tokens.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"

namespace connectors {
namespace {

constexpr char kSection[] = "WebClient";
// The URL's default as it is written into the settings file.
constexpr char kUrlComment[] =
    " # request per punch (tokens allowed); Header=Name: value and Body=... lines add headers"
    " and a POST body, each may repeat";
// The slot's handle while connected: the target has no descriptor of its own.
constexpr std::int64_t kWebClientHandle = 0;

// One punch's request.
struct WebRequest {
  HttpCall call;
  std::string what;  // the punch as log lines name it (PunchSummary)
  // The punch, handed back to the slot when a failure that may pass kept it from the server.
  core::PunchRecord punch;
  // The dispatch logged "Punch sent!" when the punch was handed over (the slot did not
  // show a failure then).
  bool announced = false;
  // Its place among the requests started (see WebClientState::started).
  std::uint64_t number = 0;
};

// A request started and not yet settled in start order.
struct StartedRequest {
  std::uint64_t number = 0;
  core::PunchRecord punch;
  bool settled = false;    // its final outcome is there
  bool hand_back = false;  // ... and is a failure that may pass
};

// A connected WebClient slot. Requests still running hold it, so that their outcome is
// logged also after a disconnect; `open` says whether it still speaks for the slot.
struct WebClientState {
  WebClientState(ConnectorServices& s, int slot_index)
      : services(s), slot(slot_index), name(s.slots.slot(slot_index).name) {}

  ConnectorServices& services;
  const int slot;
  const std::string name;
  bool open = true;
  std::string url;
  std::string headers;
  std::string body;
  std::deque<WebRequest> waiting;
  bool sync_open = false;
  std::size_t running = 0;
  // Requests run side by side and their outcomes come in any order, but punches must go back
  // to the slot in the order they were handed over: a failure that may pass is handed back
  // once every request started before it has its outcome. Until then (`holding`) nothing new
  // is started and the slot is told the client takes no more punches.
  std::deque<StartedRequest> started;
  std::uint64_t next_number = 0;
  bool holding = false;
  bool handed_back = false;  // while holding: a punch went back, so the waiting ones follow
};

struct WebClientResource final : ports::PortResource {
  std::shared_ptr<WebClientState> state;
};

WebClientState* StateOf(ConnectorServices& services, int slot) {
  auto* resource = dynamic_cast<WebClientResource*>(services.slots.slot(slot).resource.get());
  return resource != nullptr ? resource->state.get() : nullptr;
}

void LogDebug(WebClientState& state, const std::string& text) {
  state.services.log.LogMessage(text, state.services.flags.debug, runtime::colour::kNormal);
}

void LogRequest(WebClientState& state, const HttpCall& call) {
  LogDebug(state, state.name + ".WebClient.Request: URL=" + call.url);
  for (const std::string& header : call.headers)
    LogDebug(state, state.name + ".WebClient.Request: Header=" + header);
  if (!call.body.empty()) LogDebug(state, state.name + ".WebClient.Request: Body=" + call.body);
}

void Pump(const std::shared_ptr<WebClientState>& state);

void ReportUndelivered(WebClientState& s, const WebRequest& request) {
  s.services.log.LogMessage(
      s.name + ".WebClient.ERROR: Punch not delivered! (" + request.what + ")", true,
      runtime::colour::kError);
}

// Hands the punches waiting for a request back to the slot, in order, as long as the slot
// keeps them; those it does not keep go on waiting here.
void HandBackWaiting(WebClientState& s) {
  while (!s.waiting.empty() && s.services.slots.GiveBackPunch(s.slot, s.waiting.front().punch))
    s.waiting.pop_front();
}

// Hands back, in start order, the failures whose earlier requests all have their outcome;
// once none is left running, the punches waiting behind them follow.
void Settle(WebClientState& s) {
  while (!s.started.empty() && s.started.front().settled) {
    const StartedRequest entry = s.started.front();
    s.started.pop_front();
    if (entry.hand_back && s.services.slots.GiveBackPunch(s.slot, entry.punch))
      s.handed_back = true;
  }
  if (!s.holding || !s.started.empty()) return;
  if (s.handed_back) HandBackWaiting(s);
  s.holding = false;
  s.handed_back = false;
}

// The outcome of one request: `final` is false for the result at the end of an asynchronous
// request's wait, which may be followed by the final one.
void Finish(const std::shared_ptr<WebClientState>& state, WebRequest& request, bool sync,
            const std::string& result, bool final) {
  WebClientState& s = *state;
  if (final) --s.running;
  LogDebug(s, s.name + ".WebClient.Response: Status=" + ResponseLogText(result));
  StartedRequest* entry = nullptr;
  if (final) {
    for (StartedRequest& started : s.started)
      if (started.number == request.number) entry = &started;
    if (entry != nullptr) entry->settled = true;
  }
  if (IsDeliveredResult(result)) {
    if (!request.announced) {
      s.services.log.LogMessage(s.name + ": Punch sent! (WebClient, " + request.what + ")", true,
                                runtime::colour::kNormal);
      // Once: the final answer of an asynchronous request past its wait says it again.
      request.announced = true;
    }
    if (s.open) s.services.slots.SetColor(s.slot, ports::toggle_colour::kActive, "active, ready");
  } else {
    s.services.log.LogMessage(
        s.name + ".WebClient.ERROR: A problem occurred while sending the punch!", true,
        runtime::colour::kError);
    s.services.log.LogMessage("+ (" + request.what + ")", true, runtime::colour::kError);
    if (s.open)
      s.services.slots.SetColor(s.slot, ports::toggle_colour::kFailed, "last punch failed!");
    // A failure that may pass: the punch goes back to the slot to be tried again, and the
    // punches waiting behind it with it, so that they keep their order. A failure is always
    // the request's final outcome: nothing of it comes later that could announce it as sent.
    if (IsPassingFailureResult(result) && entry != nullptr) {
      entry->hand_back = true;
      s.holding = true;
    }
  }
  if (final) Settle(s);
  if (sync) {
    s.sync_open = false;
    Pump(state);
  }
}

void Start(const std::shared_ptr<WebClientState>& state, WebRequest request) {
  WebClientState& s = *state;
  // The outcome before this request decides its mode: after a good one it need not be
  // waited for.
  const bool async = s.services.slots.slot(s.slot).status_tag.starts_with("active");
  request.call.async = async;
  LogRequest(s, request.call);
  if (!async) s.sync_open = true;
  ++s.running;
  request.number = s.next_number++;
  s.started.push_back({request.number, request.punch});

  auto shared = std::make_shared<WebRequest>(std::move(request));
  HttpGetter::Result done = [state, shared, async](const std::string& result) {
    // An asynchronous request still running after its wait counts as delivered for now;
    // its final outcome follows through `late`.
    Finish(state, *shared, !async, result, !(async && IsStillRunningResult(result)));
  };
  HttpGetter::Result late;
  if (async) {
    late = [state, shared](const std::string& result) {
      Finish(state, *shared, false, result, true);
    };
  }
  s.services.http->HttpGet(shared->call, std::move(done), std::move(late));
}

void Pump(const std::shared_ptr<WebClientState>& state) {
  while (state->open && !state->sync_open && !state->holding && !state->waiting.empty()) {
    WebRequest request = std::move(state->waiting.front());
    state->waiting.pop_front();
    Start(state, std::move(request));
  }
}

// The punch's request: the tokens of the punch and the user's in URL, headers and body.
HttpCall BuildCall(WebClientState& s, core::PunchRecord& record) {
  core::TokenSubstitution& tokens = s.services.tokens;
  auto texts = SplitRequestTexts(tokens.SubstituteTokens(JoinRequestTexts(s.url, s.headers, s.body),
                                                         record, core::kAllTokens));
  if (!texts) {
    texts = {tokens.SubstituteTokens(s.url, record, core::kAllTokens),
             tokens.SubstituteTokens(s.headers, record, core::kAllTokens),
             tokens.SubstituteTokens(s.body, record, core::kAllTokens)};
  }
  HttpCall call;
  call.url = std::move((*texts)[0]);
  call.headers = SplitHeaderLines((*texts)[1]);
  call.body = std::move((*texts)[2]);
  return call;
}

}  // namespace

void OpenWebClient(ConnectorServices& services, int slot) {
  ports::PortSlot& port = services.slots.slot(slot);
  if (services.http == nullptr) {
    services.log.LogMessage(port.name +
                                ".WebClient.ERROR: WebClient needs the HTTP client, which "
                                "is missing!",
                            true, runtime::colour::kError);
    return;
  }
  auto state = std::make_shared<WebClientState>(services, slot);
  runtime::ReadOptions url_options;
  url_options.write_if_missing = true;
  url_options.strip_comment = true;
  url_options.slot = slot;
  state->url = services.settings.ReadINI(
      kSection, "URL", std::string(kWebClientUrlDefault) + kUrlComment, url_options);
  runtime::ReadOptions section_options;
  section_options.slot = slot;
  WebClientLines lines =
      CollectWebClientLines(services.settings.ReadINI(kSection, std::nullopt, "", section_options));
  state->headers = std::move(lines.headers);
  state->body = std::move(lines.body);

  const std::string context = port.name + ".WebClient: ";
  const bool debug = services.flags.debug;
  services.log.LogMessage(context + "Read config as follows:", debug, runtime::colour::kNormal);
  services.log.LogMessage(context + "URL=" + state->url, debug, runtime::colour::kNormal);
  services.log.LogMessage(
      context + "Headers=" + (state->headers.empty() ? "(none)" : state->headers), debug,
      runtime::colour::kNormal);
  services.log.LogMessage(context + "Body=" + (state->body.empty() ? "(none)" : state->body), debug,
                          runtime::colour::kNormal);
  for (const std::string& bad : lines.bad_headers) {
    services.log.LogMessage(
        port.name + ".WebClient.WARNING: Not a header ('Name: value'), left out: " + bad, true,
        runtime::colour::kWarning);
  }

  auto resource = std::make_unique<WebClientResource>();
  resource->state = std::move(state);
  port.resource = std::move(resource);
  port.handle = kWebClientHandle;
}

void CloseWebClient(ConnectorServices& services, int slot) {
  ports::PortSlot& port = services.slots.slot(slot);
  if (WebClientState* s = StateOf(services, slot)) {
    s->open = false;
    HandBackWaiting(*s);
    for (const WebRequest& request : s->waiting) ReportUndelivered(*s, request);
    s->waiting.clear();
    if (s->running > 0) {
      services.log.LogMessage(
          fmt::format("{}.WebClient: {} request(s) still running; their outcome is logged when it "
                      "comes",
                      port.name, s->running),
          true, runtime::colour::kWarning);
    }
  }
  port.resource.reset();
  port.handle = ports::kNoHandle;
}

bool WebClientPunch(ConnectorServices& services, int slot, core::PunchRecord& record) {
  ports::PortSlot& port = services.slots.slot(slot);
  auto* resource = dynamic_cast<WebClientResource*>(port.resource.get());
  if (resource == nullptr || services.http == nullptr) {
    services.log.LogMessage(port.name + ".WebClient.ERROR: Not connected, punch not delivered! (" +
                                services.tokens.PunchSummary(record) + ")",
                            true, runtime::colour::kError);
    services.slots.SetColor(slot, ports::toggle_colour::kFailed, "last punch failed!");
    return false;
  }
  const std::shared_ptr<WebClientState>& state = resource->state;
  WebRequest request;
  request.punch = record;
  request.call = BuildCall(*state, record);
  request.what = services.tokens.PunchSummary(record);
  // Nothing changes the slot's colour before the dispatch looks at it: results come later.
  request.announced = !services.slots.HasErrorColour(slot);

  if (state->waiting.size() >= kWebClientMaxWaiting) {
    ReportUndelivered(*state, state->waiting.front());
    state->waiting.pop_front();
  }
  state->waiting.push_back(std::move(request));
  Pump(state);
  return true;
}

std::size_t WebClientWaiting(ConnectorServices& services, int slot) {
  const WebClientState* s = StateOf(services, slot);
  return s != nullptr ? s->waiting.size() : 0;
}

std::size_t WebClientBacklog(ConnectorServices& services, int slot) {
  const WebClientState* s = StateOf(services, slot);
  if (s == nullptr) return 0;
  // While failures wait for the requests before them, the client takes nothing: what the
  // slot hands over now would go behind punches it is about to hand back.
  if (s->holding) return std::max(kWebClientHoldingBacklog, s->waiting.size() + s->running);
  return s->waiting.size() + s->running;
}

}  // namespace connectors
