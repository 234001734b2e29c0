// Requests per second through the HTTP client in the real message loop (host::PollLoop:
// the client's timer and its descriptor watches), against the test web server on loopback
// (tests/support/http_test_server.py, keep-alive): one request after another as a target
// sends its punches, and many at once; with a server that answers at once and one that
// answers after 200 ms. "p99_ms" is the 99th percentile of the time from the call to the
// result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connectors/curl_http_get.h"
#include "connectors/http_get_rules.h"
#include "host/clock.h"
#include "host/poll_loop.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "support/local_web.h"
#include "ui/scripted_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scripted window with a loop that runs its timers and watches by itself.
class LoopWindow final : public ui::ScriptedWindow {
 public:
  void WatchReadable(int fd, std::function<void()> ready) override { loop.Watch(fd, ready); }
  void Unwatch(int fd) override { loop.Unwatch(fd); }
  int StartTimer(int interval_ms, std::function<void()> tick) override {
    return loop.AddTimer(interval_ms, std::move(tick));
  }
  void StopTimer(int id) override { loop.RemoveTimer(id); }
  host::PollLoop loop;
};

struct World {
  World() : ini(folder.File("Zeb_Duvuv.ini")) {
    paths.program_folder = folder.path();
    paths.ini_path = ini.path();
    folder.Write("Zeb_Duvuv.ini", "[Config]\nProxy=\nProbeURL=" + server.Url("/probe") + "\n");
  }
  testing_support::TempFolder folder;
  testing_support::LocalWebServer server;
  host::SystemClock clock;
  LoopWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini;
  runtime::Settings settings{ini, log, errors};
  runtime::RunFlags flags;
  connectors::CurlHttpGet client{{settings, log, flags, clock, window,
                                  connectors::UserAgent("Zeb_Duvuv", "0.1.0", "Bench", "Bench"),
                                  [](const char*) { return std::string(); }}};
};

World& TheWorld() {
  static World world;
  return world;
}

// Runs `total` requests of `path` with at most `in_flight` at once.
void RunRequests(benchmark::State& state, const std::string& path, int total, int in_flight) {
  World& w = TheWorld();
  std::vector<double> delays;
  long failures = 0;
  long requests = 0;
  auto started_all = Clock::now();
  for (auto _ : state) {
    int started = 0;
    int finished = 0;
    std::function<void()> start_one = [&] {
      auto at = Clock::now();
      ++started;
      connectors::HttpCall call;
      call.url = w.server.Url(path);
      w.client.HttpGet(call, [&, at](const std::string& result) {
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
        if (result.rfind("200 OK#", 0) != 0) ++failures;
        ++finished;
        if (started < total) start_one();
      });
    };
    for (int i = 0; i < in_flight && started < total; ++i) start_one();
    while (finished < total) w.window.loop.RunOnce(1000);
    requests += total;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started_all).count();
  std::sort(delays.begin(), delays.end());
  state.counters["requests_per_s"] = requests / seconds;
  state.counters["p99_ms"] = delays.empty() ? 0 : delays[delays.size() * 99 / 100];
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_InstantOneAtATime(benchmark::State& state) { RunRequests(state, "/k", 1000, 1); }
void BM_InstantEightAtOnce(benchmark::State& state) { RunRequests(state, "/k", 1000, 8); }
void BM_Slow200msOneAtATime(benchmark::State& state) { RunRequests(state, "/slow/200", 10, 1); }
void BM_Slow200ms100AtOnce(benchmark::State& state) { RunRequests(state, "/slow/200", 1000, 100); }

BENCHMARK(BM_InstantOneAtATime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstantEightAtOnce)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Slow200msOneAtATime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Slow200ms100AtOnce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
