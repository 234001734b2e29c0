#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/http_get.h"
#include "host/http_transfer.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}

namespace connectors {

// What the HTTP client uses, owned by the application.
struct CurlHttpGetServices {
  runtime::Settings& settings;
  runtime::Log& log;
  const runtime::RunFlags& flags;
  host::Clock& clock;
  ui::Window& window;
  // The User-Agent header.
  std::string user_agent;
  // An environment variable ("" when unset); the process environment by default.
  std::function<std::string(const char*)> environment;
};

// The limits of a request; tests shorten them.
struct HttpLimits {
  int connect_ms = 5000;   // name resolution and connection
  int receive_ms = 15000;  // the answer
  int async_wait_ms = 500;  // an asynchronous call's wait for its answer
  // The message loop's timer that moves the requests on, running only while there are.
  int tick_ms = 2;
};

// HttpGetter on libcurl's multi interface (host::HttpTransfers), moved on by the message
// loop: a short timer while requests run, and the descriptors of the answers awaited. Settings read with each request: [Config] Proxy
// (else the environment's https_proxy/http_proxy and no_proxy), IgnoreCertificateErrors,
// and after a failure ProbeURL (a GET that tells a network fault from a server fault).
class CurlHttpGet final : public HttpGetter {
 public:
  explicit CurlHttpGet(CurlHttpGetServices services, HttpLimits limits = {});
  ~CurlHttpGet() override;
  CurlHttpGet(const CurlHttpGet&) = delete;
  CurlHttpGet& operator=(const CurlHttpGet&) = delete;

  void HttpGet(const HttpCall& call, Result done, Result late = {}) override;
  std::size_t Running() const override;
  // Ends every request still running: each caller gets a "900 Error#" result now (`late`
  // for an asynchronous request past its wait), so that no outcome is left unreported when
  // the program ends. Call it while the log is still open.
  void EndAll(const std::string& why);

  // The loop's timer while requests run, else 0.
  int timer_id() const { return timer_id_; }
  const std::string& user_agent() const { return services_.user_agent; }

 private:
  struct Call {
    Result done;
    Result late;
    bool async = false;
    bool done_called = false;
    double started = 0;  // seconds
    std::string url;
  };
  struct Delivery {
    Result to;
    std::string text;
  };

  // The proxy of a request, logged when it differs from the one logged before.
  std::string DetermineProxy(const std::string& url, bool refresh);
  void Tick();
  // Watches the descriptors libcurl reads from, so that an answer is taken as it arrives
  // rather than at the next tick; none while nothing runs.
  void SyncWatches();
  void EnsureTimer();
  void AfterFailure(const Call& call, const host::HttpResponse& response);
  void StartProbe();
  // A request to `url` with what every request carries: no-cache, user agent, proxy,
  // certificate check and time limits.
  host::HttpRequest BaseRequest(const std::string& url, bool refresh_proxy);
  double NowSeconds() const;

  CurlHttpGetServices services_;
  HttpLimits limits_;
  host::HttpTransfers transfers_;
  std::map<host::HttpTransfers::Id, Call> calls_;
  std::vector<Delivery> immediate_;
  // Finished when a request was started (they are reported from the loop).
  std::vector<host::HttpTransfers::Finished> finished_early_;
  std::set<int> watched_;
  host::HttpTransfers::Id probe_id_ = 0;
  bool proxy_logged_ = false;
  std::string logged_proxy_;
  std::set<std::string> certificate_hosts_warned_;
  int timer_id_ = 0;
};

}  // namespace connectors
