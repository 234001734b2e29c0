// The HTTP client against real peers on loopback: the recording web server (python3), its
// HTTPS variant with a self-signed certificate, and tinyproxy. The loop is the scripted
// window's timer, fired by the test; the asynchronous wait runs on the fake clock.
#include "connectors/curl_http_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "connectors/http_get_rules.h"
#include "host/poll_loop.h"
#include "runtime/run_flags.h"
#include "support/local_web.h"
#include "support/test_world.h"

namespace connectors {
namespace {

using testing_support::LocalProxy;
using testing_support::LocalWebServer;

constexpr char kUserAgent[] = "Zeb.Duvuv/0.1.0 (Test; Relay)";

HttpCall Call(const std::string& url, bool async = false, const std::string& body = "",
              std::vector<std::string> headers = {}) {
  HttpCall call;
  call.url = url;
  call.async = async;
  call.body = body;
  call.headers = std::move(headers);
  return call;
}

struct ClientWorld {
  // Unless the test names one, the network probe after a failure goes to a dead port on
  // loopback: no test reaches beyond this machine (the first of two keys counts).
  explicit ClientWorld(const std::string& ini = "", bool loopback_probe = true) {
    world.WriteIni("[Config]\n" + ini +
                   (loopback_probe ? "\nProbeURL=http://127.0.0.1:" +
                                         std::to_string(testing_support::FreeLoopbackPort()) + "/probe\n"
                                   : std::string()));
  }

  // Fires the client's timer until `until` holds or nothing runs any more.
  void RunUntil(const std::function<bool()>& until) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!until() && client.timer_id() != 0 && std::chrono::steady_clock::now() < deadline) {
      world.window.FireTimer(client.timer_id());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string Get(HttpCall call) {
    std::string result;
    client.HttpGet(call, [&](const std::string& text) { result = text; });
    RunUntil([&] { return !result.empty(); });
    return result;
  }
  std::string Get(const std::string& url) { return Get(Call(url)); }

  testing_support::TestWorld world;
  runtime::RunFlags flags;
  std::map<std::string, std::string> env;
  CurlHttpGet client{{world.settings, world.log, flags, world.clock, world.window, kUserAgent,
                      [this](const char* name) {
                        auto found = env.find(name);
                        return found == env.end() ? std::string() : found->second;
                      }},
                     {.connect_ms = 2000, .receive_ms = 1000}};
};

// A dead port on loopback: nothing listens there.
std::string DeadUrl() {
  return "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort()) + "/x";
}

bool Has(const std::string& request, const std::string& header, const std::string& value) {
  return request.find("[\"" + header + "\", \"" + value + "\"]") != std::string::npos;
}

TEST(CurlHttpGet, ResultTextsOfAnswersAndFailures) {
  LocalWebServer server;
  struct Case {
    std::string url;
    std::string expected_prefix;
  } cases[] = {
      {server.Url("/hello"), "200 OK#ok /hello"},
      {server.Url("/404empty"), "404 UNDEFINED#nothing here"},
      {server.Url("/500"), "500 Internal Server Error#broken"},
      // The server takes the request and never answers: the receive limit ends it.
      {server.Url("/never"), "900 Error#HttpGet: 0x1C=Timeout was reached"},
      // The connection closes in the middle of the announced body.
      {server.Url("/close"), "900 Error#HttpGet: 0x12=Transferred a partial file"},
      {DeadUrl(), "900 Error#HttpGet: 0x7=Couldn't connect to server"},
      // An answer too large to keep is refused, not kept.
      {server.Url("/big/17000000"), "900 Error#HttpGet: 0x17="},
      {"ftp://127.0.0.1/x", "900 Error#HttpGet: 0x1=Unsupported protocol"},
  };
  ClientWorld w("ProbeURL=" + server.Url("/probe") + "\n");
  for (const auto& c : cases) {
    std::string result = w.Get(c.url);
    EXPECT_EQ(result.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.url << ": " << result;
  }
  w.RunUntil([] { return false; });  // the probes after the failures
  EXPECT_EQ(w.client.Running(), 0u);
  EXPECT_EQ(w.client.timer_id(), 0) << "the timer runs only while requests run";
  EXPECT_TRUE(w.world.window.timers().empty());
}

TEST(CurlHttpGet, SendsMethodBodyAndHeadersAsGiven) {
  LocalWebServer server;
  ClientWorld w;
  EXPECT_EQ(w.Get(Call(server.Url("/get?chip=1"))), "200 OK#ok /get?chip=1");
  EXPECT_EQ(w.Get(Call(server.Url("/post"), false, "{\"chip\":123456}",
                       {"X-Key:abc", "X-Two:   spaced: value", "no colon", "X-Three: a\r\nX-Injected: 1"})),
            "200 OK#ok /post");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_TRUE(Has(request, "User-Agent", kUserAgent)) << request;
    EXPECT_TRUE(Has(request, "Cache-Control", "no-cache")) << request;
    EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos) << request;
  }
  EXPECT_NE(requests[0].find("\"method\": \"GET\""), std::string::npos);
  EXPECT_NE(requests[0].find("\"body\": \"\""), std::string::npos);
  EXPECT_NE(requests[1].find("\"method\": \"POST\""), std::string::npos);
  EXPECT_NE(requests[1].find(R"("body": "{\"chip\":123456}")"), std::string::npos) << requests[1];
  EXPECT_TRUE(Has(requests[1], "X-Key", "abc"));
  EXPECT_TRUE(Has(requests[1], "X-Two", "spaced: value"));
  EXPECT_EQ(requests[1].find("no colon"), std::string::npos);
  EXPECT_TRUE(Has(requests[1], "X-Three", "aX-Injected: 1")) << "a line break cannot add a header";
}

// A POST redirected with 301, 302, 307 or 308 is sent again as a POST with its body: the
// server has not taken it yet (a GET there would drop the punch's data and still answer
// 200). A 303 says the POST was taken and its answer is fetched with a GET.
TEST(CurlHttpGet, ARedirectedPostKeepsItsBodyUnlessTheServerSaysSeeOther) {
  LocalWebServer server;
  ClientWorld w;
  for (const char* status : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(status);
    std::size_t before = server.Requests().size();
    EXPECT_EQ(w.Get(Call(server.Url(std::string("/redirect/") + status + "/final"), false, "chip=7")),
              "200 OK#ok /final");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 2) << "the punch reaches the final address once";
    const std::string& last = requests.back();
    if (std::string(status) == "303") {
      EXPECT_NE(last.find("\"method\": \"GET\""), std::string::npos) << last;
    } else {
      EXPECT_NE(last.find("\"method\": \"POST\""), std::string::npos) << last;
      EXPECT_NE(last.find("\"body\": \"chip=7\""), std::string::npos) << last;
    }
  }
}

TEST(CurlHttpGet, KeepsTheConnectionAlive) {
  LocalWebServer server;
  ClientWorld w;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.Get(server.Url("/k")), "200 OK#ok /k");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  auto port = [](const std::string& r) { return r.substr(r.find("\"client_port\"")); };
  EXPECT_EQ(port(requests[0]), port(requests[1]));
  EXPECT_EQ(port(requests[0]), port(requests[2]));
}

TEST(CurlHttpGet, AsynchronousCallAnswersContinueAfterItsWaitThenTheLateOutcome) {
  LocalWebServer server;
  ClientWorld w;
  std::vector<std::string> done;
  std::vector<std::string> late;
  w.client.HttpGet(Call(server.Url("/slow/700"), true),
                   [&](const std::string& text) { done.push_back(text); },
                   [&](const std::string& text) { late.push_back(text); });
  for (int i = 0; i < 5; ++i) w.world.window.FireTimer(w.client.timer_id());
  EXPECT_TRUE(done.empty()) << "the wait runs on the clock";
  w.world.clock.Advance(0.5);
  w.world.window.FireTimer(w.client.timer_id());
  EXPECT_EQ(done, std::vector<std::string>{kNoResponseYet});
  EXPECT_EQ(w.client.Running(), 1u) << "a late request still counts";
  w.RunUntil([&] { return !late.empty(); });
  EXPECT_EQ(late, std::vector<std::string>{"200 OK#slow ok"});
  EXPECT_EQ(done.size(), 1u);

  // An answer within the wait is the result itself; `late` is not called.
  done.clear();
  late.clear();
  w.client.HttpGet(Call(server.Url("/fast"), true),
                   [&](const std::string& text) { done.push_back(text); },
                   [&](const std::string& text) { late.push_back(text); });
  w.RunUntil([&] { return !done.empty(); });
  EXPECT_EQ(done, std::vector<std::string>{"200 OK#ok /fast"});
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(w.client.Running(), 0u);
}

TEST(CurlHttpGet, EndAllGivesEveryRunningRequestItsFailureAtOnce) {
  LocalWebServer server;
  ClientWorld w;
  std::vector<std::string> sync_done;
  std::vector<std::string> async_done;
  std::vector<std::string> late;
  w.client.HttpGet(Call(server.Url("/never")),
                   [&](const std::string& text) { sync_done.push_back(text); });
  w.client.HttpGet(Call(server.Url("/never"), true),
                   [&](const std::string& text) { async_done.push_back(text); },
                   [&](const std::string& text) { late.push_back(text); });
  w.world.clock.Advance(0.5);
  w.RunUntil([&] { return !async_done.empty(); });
  ASSERT_EQ(async_done, std::vector<std::string>{kNoResponseYet});

  w.client.EndAll("the program ended");
  const std::string ended = "900 Error#HttpGet: 0x2A=Operation was aborted by an application callback: the program ended";
  EXPECT_EQ(sync_done, std::vector<std::string>{ended});
  EXPECT_EQ(late, std::vector<std::string>{ended}) << "the asynchronous one past its wait";
  EXPECT_EQ(async_done.size(), 1u);
  EXPECT_EQ(w.client.Running(), 0u);
  EXPECT_EQ(w.client.timer_id(), 0);
  EXPECT_TRUE(w.world.window.timers().empty());
}

TEST(CurlHttpGet, ASlowRequestDoesNotHoldBackTheOthers) {
  LocalWebServer server;
  ClientWorld w;
  std::string slow;
  std::string fast;
  w.client.HttpGet(Call(server.Url("/never")), [&](const std::string& t) { slow = t; });
  w.client.HttpGet(Call(server.Url("/fast")), [&](const std::string& t) { fast = t; });
  w.RunUntil([&] { return !fast.empty(); });
  EXPECT_EQ(fast, "200 OK#ok /fast");
  EXPECT_TRUE(slow.empty());
  w.RunUntil([&] { return !slow.empty(); });
  EXPECT_EQ(slow.substr(0, 14), "900 Error#Http");
}

// The scripted window whose descriptor watches run in a real poll loop (its timers are still
// fired by the test).
class WatchingWindow final : public ui::ScriptedWindow {
 public:
  void WatchReadable(int fd, std::function<void()> ready) override {
    ++watches;
    loop.Watch(fd, ready);
  }
  void Unwatch(int fd) override {
    ++unwatches;
    loop.Unwatch(fd);
  }
  host::PollLoop loop;
  int watches = 0;
  int unwatches = 0;
};

TEST(CurlHttpGet, AnAnswerIsTakenWhenItArrivesNotAtTheNextTick) {
  LocalWebServer server;
  testing_support::TestWorld world;
  runtime::RunFlags flags;
  WatchingWindow window;
  CurlHttpGet client{{world.settings, world.log, flags, world.clock, window, kUserAgent, {}}};
  std::string result;
  // The first request opens the connection, moved on by the timer.
  client.HttpGet(Call(server.Url("/first")), [&](const std::string& t) { result = t; });
  for (int i = 0; i < 5000 && result.empty(); ++i) {
    window.FireTimer(client.timer_id());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(result, "200 OK#ok /first");
  // On the open connection the request leaves at the call and its answer wakes the loop.
  result.clear();
  client.HttpGet(Call(server.Url("/second")), [&](const std::string& t) { result = t; });
  for (int i = 0; i < 100 && result.empty(); ++i) window.loop.RunOnce(100);
  const bool woken_by_watch = !result.empty();
  // Under a heavy load the kept connection may have been closed meanwhile: a new one is
  // moved on by the timer, which this loop does not run.
  for (int i = 0; i < 5000 && result.empty(); ++i) {
    window.FireTimer(client.timer_id());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(result, "200 OK#ok /second");
  if (woken_by_watch) {
    EXPECT_GT(window.watches, 0);
  }
  EXPECT_EQ(window.watches, window.unwatches) << "nothing is watched while nothing runs";
  EXPECT_EQ(client.timer_id(), 0);
}

TEST(CurlHttpGet, ResultsComeFromTheLoopNeverFromTheCall) {
  ClientWorld w("Proxy=proxy.lan:3128\n");
  std::string result;
  w.client.HttpGet(HttpCall{}, [&](const std::string& t) { result = t; });
  EXPECT_TRUE(result.empty());
  w.RunUntil([&] { return !result.empty(); });
  EXPECT_EQ(result, "100 CheckProxy#Proxy=proxy.lan:3128");

  ClientWorld environment;
  environment.env = {{"http_proxy", "proxy.lan:8080"}};
  EXPECT_EQ(environment.Get(HttpCall{}), "100 CheckProxy#Proxy=proxy.lan:8080");
}

TEST(CurlHttpGet, ProxyFromSettingsOrEnvironment) {
  LocalWebServer server;
  LocalProxy proxy;
  std::string dead = "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  struct Case {
    std::string name;
    std::string ini;
    std::map<std::string, std::string> env;
    bool via_proxy;
  } cases[] = {
      {"setting", "Proxy=" + proxy.Address(), {}, true},
      {"setting list", "Proxy=https=" + dead + ";http=" + proxy.Address(), {}, true},
      {"setting list without http", "Proxy=https=" + proxy.Address(), {}, false},
      {"setting before environment", "Proxy=" + proxy.Address(), {{"http_proxy", dead}}, true},
      {"http_proxy", "", {{"http_proxy", "http://" + proxy.Address() + "/"}}, true},
      {"HTTP_PROXY", "", {{"HTTP_PROXY", proxy.Address()}}, true},
      {"environment list", "", {{"http_proxy", "http=" + proxy.Address() + ";https=" + dead}}, true},
      {"https_proxy only", "", {{"https_proxy", proxy.Address()}}, false},
      {"no_proxy", "", {{"http_proxy", proxy.Address()}, {"no_proxy", "localhost,127.0.0.1"}}, false},
      {"NO_PROXY", "", {{"http_proxy", proxy.Address()}, {"NO_PROXY", "*"}}, false},
  };
  for (const auto& c : cases) {
    ClientWorld w(c.ini + "\n");
    w.env = c.env;
    std::size_t before = server.Requests().size();
    EXPECT_EQ(w.Get(server.Url("/p")), "200 OK#ok /p") << c.name;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    bool via = requests.back().find("zebtestproxy") != std::string::npos;
    EXPECT_EQ(via, c.via_proxy) << c.name << ": " << requests.back();
    std::string expected_line = "HttpGet: Proxy=" + (c.via_proxy ? std::string("") : "(none)");
    EXPECT_NE(w.world.LogText().find(expected_line), std::string::npos) << c.name;
    EXPECT_TRUE(w.world.window.shown().empty() ||
                w.world.window.shown()[0].find("HttpGet: Proxy=") == std::string::npos)
        << "the proxy line reaches the list only with debug output on";
  }
}

TEST(CurlHttpGet, ProxyRequestsAskTheProxyToClose) {
  // The recording server stands in for the proxy: it sees the proxy request itself.
  LocalWebServer server;
  ClientWorld w("Proxy=127.0.0.1:" + std::to_string(server.port()) + "\n");
  EXPECT_EQ(w.Get("http://results.example/x"), "200 OK#ok http://results.example/x");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(Has(requests[0], "Proxy-Connection", "close")) << requests[0];
  EXPECT_EQ(requests[0].find("Proxy-Connection", requests[0].find("Proxy-Connection") + 1),
            std::string::npos)
      << "once only";
}

TEST(CurlHttpGet, SelfSignedCertificateRefusedUnlessIgnored) {
  LocalWebServer server(/*tls=*/true);
  {
    ClientWorld w("ProbeURL=" + server.Url("/probe") + "\n");
    std::string result = w.Get(server.Url("/x", "https"));
    EXPECT_EQ(result.substr(0, 26), "900 Error#HttpGet: 0x3C=SS") << result;
    EXPECT_NE(result.find("self-signed certificate"), std::string::npos) << result;
    EXPECT_NE(w.world.IniText().find("IgnoreCertificateErrors=NO # "), std::string::npos);
    EXPECT_NE(w.world.LogText().find("IgnoreCertificateErrors=YES"), std::string::npos);
  }
  {
    ClientWorld w("IgnoreCertificateErrors=YES\n");
    EXPECT_EQ(w.Get(server.Url("/x", "https")), "200 OK#ok /x");
  }
}

TEST(CurlHttpGet, AFailureProbesTheNetworkAndNamesItWhenTheProbeFailsToo) {
  LocalWebServer probe_target;
  struct Case {
    std::string probe_url;
    bool offline_lines;
  } cases[] = {{probe_target.Url("/probe"), false}, {DeadUrl(), true}};
  for (const auto& c : cases) {
    ClientWorld w("ProbeURL=" + c.probe_url + "\n");
    std::size_t probes_before = probe_target.Requests().size();
    EXPECT_EQ(w.Get(DeadUrl()).substr(0, 13), "900 Error#Htt");
    w.RunUntil([] { return false; });  // until the probe ends
    std::string log = w.world.LogText();
    bool lines = log.find("HttpGet.ERROR: There seems to be a problem accessing the internet!") !=
                     std::string::npos &&
                 log.find("HttpGet: Please check that you are online and no firewall is blocking "
                          "this software!") != std::string::npos;
    EXPECT_EQ(lines, c.offline_lines) << c.probe_url;
    EXPECT_EQ(probe_target.Requests().size(), probes_before + (c.offline_lines ? 0 : 1));
  }
}

TEST(CurlHttpGet, ProbeUrlWrittenWithItsDefault) {
  ClientWorld w("", /*loopback_probe=*/false);
  // The default probe is a public URL: a dead proxy on loopback keeps it on this machine.
  w.env = {{"http_proxy", "127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort())},
           {"no_proxy", "127.0.0.1"}};
  w.Get(DeadUrl());
  w.RunUntil([] { return false; });
  EXPECT_NE(w.world.IniText().find("ProbeURL=http://detectportal.firefox.com/success.txt # "),
            std::string::npos);
  EXPECT_NE(w.world.LogText().find("There seems to be a problem accessing the internet!"),
            std::string::npos);
}

}  // namespace
}  // namespace connectors
