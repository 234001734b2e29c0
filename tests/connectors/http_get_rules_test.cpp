// The pure rules of the HTTP client: URL rewrite, proxy choice, user agent, result texts.
#include "connectors/http_get_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace connectors {
namespace {

TEST(HttpGetRules, LocalhostIsRequestedAsLoopbackAddressOnlyWithoutPortAndOnce) {
  struct Case {
    const char* url;
    const char* requested;
  } cases[] = {
      {"http://localhost/x", "http://127.0.0.1/x"},
      {"https://localhost/?a=http://localhost/", "https://127.0.0.1/?a=http://localhost/"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"http://localhost", "http://localhost"},
      {"http://mylocalhost/x", "http://mylocalhost/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestUrl(c.url), c.requested) << c.url;
}

// UrlHost lowercases the host and drops the user info, the port, the path and query, and the
// brackets of an IPv6 literal.
TEST(HttpGetRules, UrlHostDropsUserPortAndBrackets) {
  EXPECT_EQ(UrlHost("http://user:pw@Results.Example.org:8080/p?q"), "results.example.org");
  EXPECT_EQ(UrlHost("https://[::1]:443/"), "::1");
  EXPECT_EQ(UrlHost("http://10.0.0.1"), "10.0.0.1");
}

// A value without '=' is taken whole after trimming, scheme prefix included. A ';'-separated list
// of scheme=proxy entries yields the entry for the URL's scheme, matched without case and in any
// order. No match gives empty text, meaning no proxy.
TEST(HttpGetRules, ProxyTextOrPerProtocolListEntry) {
  struct Case {
    const char* proxy;
    const char* url;
    const char* picked;
  } cases[] = {
      {"proxy:3128", "https://x/", "proxy:3128"},
      {" proxy:3128 ", "http://x/", "proxy:3128"},
      {"http://proxy:3128/", "http://x/", "http://proxy:3128/"},
      {"http=proxy1:8080;https=proxy2:8443", "https://x/", "proxy2:8443"},
      {"http=proxy1:8080;https=proxy2:8443", "http://x/", "proxy1:8080"},
      {"https=proxy2:8443;http=proxy1:8080", "http://x/", "proxy1:8080"},
      {"HTTP=proxy1:8080", "http://x/", "proxy1:8080"},
      {"ftp=proxy3:21", "http://x/", ""},
      {"https=proxy2:8443", "http://x/", ""},
      {"", "http://x/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PickProxy(c.proxy, c.url), c.picked) << c.proxy << " " << c.url;
}

// '*' exempts every host. An entry, with or without a leading dot, matches its own name and its
// subdomains, but only at a label boundary, as badexample.org shows. Entries are split at commas,
// trimmed and compared without case, and empty ones match nothing.
TEST(HttpGetRules, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "anything.org", true},
      {"example.org", "example.org", true},
      {"example.org", "www.example.org", true},
      {".example.org", "www.example.org", true},
      {".example.org", "example.org", true},
      {"example.org", "badexample.org", false},
      {"localhost, 127.0.0.1", "127.0.0.1", true},
      {"LOCALHOST", "localhost", true},
      {"", "example.org", false},
      {" , ,", "example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NoProxyMatches(c.list, c.host), c.exempt) << c.list << " " << c.host;
}

TEST(HttpGetRules, EnvironmentProxyByScheme) {
  std::map<std::string, std::string> env;
  // An unset variable reads as empty text here, so EnvironmentProxy cannot tell unset from empty.
  auto variable = [&env](const char* name) {
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
  };
  // The URL's scheme picks http_proxy or https_proxy, and https_proxy is not used for http. The
  // lower-case name wins over the upper-case one, and NO_PROXY exempts a matching host.
  env = {{"http_proxy", "p1:1"}, {"HTTPS_PROXY", "p2:2"}};
  EXPECT_EQ(EnvironmentProxy("http://x/", variable), "p1:1");
  EXPECT_EQ(EnvironmentProxy("https://x/", variable), "p2:2");
  env = {{"https_proxy", "p2:2"}};
  EXPECT_EQ(EnvironmentProxy("http://x/", variable), "");
  env = {{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:1"}, {"NO_PROXY", ".lan"}};
  EXPECT_EQ(EnvironmentProxy("http://x/", variable), "lower:1");
  EXPECT_EQ(EnvironmentProxy("http://timing.lan/", variable), "");
}

// Underscores in the product become dots and a leading 'v.' is dropped from the version. The last
// two texts are joined by '; ' in parentheses.
TEST(HttpGetRules, UserAgentFromProductAndVersion) {
  EXPECT_EQ(UserAgent("Zeb_Duvuv", "0.1.0", "Legal", "Comment"), "Zeb.Duvuv/0.1.0 (Legal; Comment)");
  EXPECT_EQ(UserAgent("Zeb_Duvuv", "v.2.3", "L", "C"), "Zeb.Duvuv/2.3 (L; C)");
}

// The result is status, space, text, '#' and the body unchanged, even a body holding '#'. Empty
// text becomes OK for 200 and UNDEFINED otherwise. A transport error gives 900 with its number in
// hex: 28 gives 0x1C.
TEST(HttpGetRules, ResultTexts) {
  auto answer = [](long status, const char* text, const char* body) {
    host::HttpResponse response;
    response.status = status;
    response.status_text = text;
    response.body = body;
    return ResultText(response);
  };
  EXPECT_EQ(answer(200, "", "b"), "200 OK#b");
  EXPECT_EQ(answer(404, "", "b"), "404 UNDEFINED#b");
  EXPECT_EQ(answer(200, "Fine", ""), "200 Fine#");
  EXPECT_EQ(answer(503, "Service Unavailable", "a#b"), "503 Service Unavailable#a#b");
  host::HttpResponse failed;
  failed.error = 28;
  failed.error_text = "Timeout was reached";
  EXPECT_EQ(ResultText(failed), "900 Error#HttpGet: 0x1C=Timeout was reached");
}

}  // namespace
}  // namespace connectors
