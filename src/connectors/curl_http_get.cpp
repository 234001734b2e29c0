#include "connectors/curl_http_get.h"

#include <fmt/format.h>

#include "connectors/http_get_rules.h"
#include "host/clock.h"
#include "host/date.h"
#include "host/system_info.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "ui/window.h"

namespace connectors {
namespace {

constexpr char kProxyDefault[] =
    " # host:port of the web proxy, or a list http=host:port;https=host:port; empty: the "
    "environment's https_proxy/http_proxy (no_proxy respected)";
constexpr char kIgnoreCertificatesDefault[] =
    "NO # YES: HTTPS servers are trusted without a valid certificate (only for a server of "
    "your own with a self-signed certificate: anyone on the way could pose as the server)";
constexpr char kProbeUrlDefault[] =
    "http://detectportal.firefox.com/success.txt # fetched after a failed request to tell a "
    "network fault from a fault of the server";

}  // namespace

CurlHttpGet::CurlHttpGet(CurlHttpGetServices services, HttpLimits limits)
    : services_(std::move(services)), limits_(limits) {
  if (!services_.environment) {
    services_.environment = [](const char* name) { return host::EnvironmentVariable(name); };
  }
}

CurlHttpGet::~CurlHttpGet() {
  if (timer_id_ != 0) services_.window.StopTimer(timer_id_);
  for (int fd : watched_) services_.window.Unwatch(fd);
}

std::size_t CurlHttpGet::Running() const { return calls_.size() + immediate_.size(); }

double CurlHttpGet::NowSeconds() const { return services_.clock.Now() * host::kSecondsPerDay; }

std::string CurlHttpGet::DetermineProxy(const std::string& url, bool refresh) {
  std::string configured = services_.settings.ReadINI(
      "Config", "Proxy", kProxyDefault, {.write_if_missing = true, .strip_comment = true});
  std::string proxy = !configured.empty() ? PickProxy(configured, url)
                                          : PickProxy(EnvironmentProxy(url, services_.environment), url);
  if (refresh || !proxy_logged_ || proxy != logged_proxy_) {
    services_.log.LogMessage("HttpGet: Proxy=" + (proxy.empty() ? std::string("(none)") : proxy),
                             services_.flags.debug, runtime::colour::kNormal);
    proxy_logged_ = true;
    logged_proxy_ = proxy;
  }
  return proxy;
}

void CurlHttpGet::HttpGet(const HttpCall& call, Result done, Result late) {
  std::string url = RequestUrl(call.url);
  if (url.empty()) {
    // Without a URL the proxy is the one an http URL would get.
    std::string proxy = DetermineProxy("http://", call.refresh);
    immediate_.push_back({std::move(done), "100 CheckProxy#Proxy=" + proxy});
    EnsureTimer();
    return;
  }
  host::HttpRequest request = BaseRequest(url, call.refresh);
  request.body = call.body;
  for (const std::string& header : call.headers) {
    // "Name: value": the name before the first ":", the value after it without leading blanks.
    std::size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = header.find_first_not_of(" \t", colon + 1);
    request.headers.push_back(header.substr(0, colon) + ": " +
                              (value == std::string::npos ? std::string() : header.substr(value)));
  }
  host::HttpTransfers::Id id = transfers_.Start(request);
  calls_[id] = Call{std::move(done), std::move(late), call.async, false, NowSeconds(), url};
  // The request leaves now, not at the next tick.
  for (auto& finished : transfers_.Perform()) finished_early_.push_back(std::move(finished));
  SyncWatches();
  EnsureTimer();
}

void CurlHttpGet::EndAll(const std::string& why) {
  std::vector<Delivery> deliveries = std::move(immediate_);
  immediate_.clear();
  std::vector<host::HttpTransfers::Finished> ended = std::move(finished_early_);
  finished_early_.clear();
  for (auto& finished : transfers_.CancelAll(why)) ended.push_back(std::move(finished));
  probe_id_ = 0;
  for (auto& finished : ended) {
    auto found = calls_.find(finished.id);
    if (found == calls_.end()) continue;
    Call& call = found->second;
    std::string text = ResultText(finished.response);
    if (!call.done_called) deliveries.push_back({std::move(call.done), std::move(text)});
    else if (call.late) deliveries.push_back({std::move(call.late), std::move(text)});
  }
  calls_.clear();
  SyncWatches();
  if (timer_id_ != 0) {
    services_.window.StopTimer(timer_id_);
    timer_id_ = 0;
  }
  for (auto& delivery : deliveries) {
    if (delivery.to) delivery.to(delivery.text);
  }
}

void CurlHttpGet::SyncWatches() {
  std::set<int> wanted;
  if (!calls_.empty() || probe_id_ != 0) {
    for (int fd : transfers_.ReadDescriptors()) wanted.insert(fd);
  }
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (wanted.count(*it) == 0) {
      services_.window.Unwatch(*it);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  for (int fd : wanted) {
    if (watched_.insert(fd).second) services_.window.WatchReadable(fd, [this] { Tick(); });
  }
}

void CurlHttpGet::EnsureTimer() {
  if (timer_id_ == 0) timer_id_ = services_.window.StartTimer(limits_.tick_ms, [this] { Tick(); });
}

void CurlHttpGet::Tick() {
  std::vector<Delivery> deliveries = std::move(immediate_);
  immediate_.clear();
  std::vector<host::HttpTransfers::Finished> all_finished = std::move(finished_early_);
  finished_early_.clear();
  for (auto& finished : transfers_.Perform()) all_finished.push_back(std::move(finished));
  for (auto& finished : all_finished) {
    if (finished.id == probe_id_) {
      probe_id_ = 0;
      if (finished.response.error != 0) {
        services_.log.LogMessage(
            "HttpGet.ERROR: There seems to be a problem accessing the internet!", true,
            runtime::colour::kError);
        services_.log.LogMessage(
            "HttpGet: Please check that you are online and no firewall is blocking this software!",
            true, runtime::colour::kError);
      }
      continue;
    }
    auto found = calls_.find(finished.id);
    if (found == calls_.end()) continue;
    Call call = std::move(found->second);
    calls_.erase(found);
    if (finished.response.error != 0) AfterFailure(call, finished.response);
    std::string text = ResultText(finished.response);
    if (!call.done_called) deliveries.push_back({std::move(call.done), std::move(text)});
    else if (call.late) deliveries.push_back({std::move(call.late), std::move(text)});
  }
  double now = NowSeconds();
  for (auto& [id, call] : calls_) {
    if (call.async && !call.done_called && now - call.started >= limits_.async_wait_ms / 1000.0 - 1e-6) {
      call.done_called = true;
      deliveries.push_back({std::move(call.done), kNoResponseYet});
    }
  }
  SyncWatches();
  if (calls_.empty() && immediate_.empty() && probe_id_ == 0 && timer_id_ != 0) {
    services_.window.StopTimer(timer_id_);
    timer_id_ = 0;
  }
  // Last: a caller may start its next request from here.
  for (auto& delivery : deliveries) {
    if (delivery.to) delivery.to(delivery.text);
  }
}

void CurlHttpGet::AfterFailure(const Call& call, const host::HttpResponse& response) {
  if (response.certificate_error) {
    // The server was reached: no reason to doubt the network.
    std::string host = UrlHost(call.url);
    if (certificate_hosts_warned_.insert(host).second) {
      services_.log.LogMessage(
          fmt::format("HttpGet.ERROR: The certificate of {} was refused ({}). Only for a server "
                      "of your own: [Config] IgnoreCertificateErrors=YES accepts it.",
                      host, response.error_text),
          true, runtime::colour::kError);
    }
    return;
  }
  StartProbe();
}

host::HttpRequest CurlHttpGet::BaseRequest(const std::string& url, bool refresh_proxy) {
  host::HttpRequest request;
  request.url = url;
  request.headers.push_back("Cache-Control: no-cache");
  request.user_agent = services_.user_agent;
  // With a proxy, host::HttpTransfers adds "Proxy-Connection: close".
  request.proxy = DetermineProxy(url, refresh_proxy);
  request.verify_certificates =
      !services_.settings.ReadBool("Config", "IgnoreCertificateErrors", kIgnoreCertificatesDefault);
  request.connect_timeout_ms = limits_.connect_ms;
  request.receive_timeout_ms = limits_.receive_ms;
  return request;
}

void CurlHttpGet::StartProbe() {
  if (probe_id_ != 0) return;
  std::string url = RequestUrl(services_.settings.ReadINI(
      "Config", "ProbeURL", kProbeUrlDefault, {.write_if_missing = true, .strip_comment = true}));
  if (url.empty()) return;
  probe_id_ = transfers_.Start(BaseRequest(url, false));
  EnsureTimer();
  // Moved on by the next tick (this runs inside one).
}

}  // namespace connectors
