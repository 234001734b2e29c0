/*
 * Pure text rules behind the HTTP client: the URL as it is requested, its scheme and host, the
 * proxy picked from a proxy text or from environment variables with no_proxy exemptions, the user
 * agent, and a transfer's outcome rendered as one status-and-body result text. The functions build
 * on each other: EnvironmentProxy uses UrlScheme, UrlHost and NoProxyMatches, and PickProxy uses
 * UrlScheme. None of them keeps state between calls.
 */
#include "connectors/http_get_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace connectors {
namespace {

// Lowers byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching tolower as
// negative values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Returns a view into `text`, so the caller's storage must outlive the result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string RequestUrl(std::string_view url) {
  std::string result(url);
  constexpr std::string_view kLocal = "://localhost/";
  std::size_t at = result.find(kLocal);
  if (at != std::string::npos) result.replace(at, kLocal.size(), "://127.0.0.1/");
  return result;
}

std::string UrlScheme(std::string_view url) {
  std::size_t at = url.find("://");
  return at == std::string_view::npos ? std::string() : Lower(url.substr(0, at));
}

std::string UrlHost(std::string_view url) {
  std::size_t at = url.find("://");
  std::string_view rest = at == std::string_view::npos ? url : url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t user = rest.rfind('@');
  if (user != std::string_view::npos) rest = rest.substr(user + 1);
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    return Lower(rest.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return Lower(rest.substr(0, rest.find(':')));
}

// A text without '=' is a single proxy and is returned trimmed. In a list, each '=' becomes ':' so
// that "https=b:443" reads "https:b:443" and can be matched against the prefix "https:" without
// regard to case. "http=a:80; https=b:443" gives "b:443" for an https URL. A URL without a scheme
// gives the prefix ":", which the size check never matches, so the result is "".
std::string PickProxy(std::string_view proxy_text, std::string_view url) {
  std::string_view text = Trim(proxy_text);
  if (text.find('=') == std::string_view::npos) return std::string(text);
  std::string list(text);
  std::replace(list.begin(), list.end(), '=', ':');
  std::string prefix = UrlScheme(url) + ":";
  std::size_t start = 0;
  // The `<=` also visits the empty entry after a trailing ';'. Setting start past the end ends the
  // loop.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string_view entry = Trim(std::string_view(list).substr(start, end - start));
    if (prefix.size() > 1 && Lower(entry.substr(0, prefix.size())) == prefix) {
      return std::string(Trim(entry.substr(prefix.size())));
    }
    start = end + 1;
  }
  return {};
}

// "*" is checked before the empty-host test, so it exempts even an empty host. Leading dots are
// dropped, making ".example.org" equal to "example.org". A host matches the entry itself or a name
// ending in "." plus the entry: "api.example.org" matches, "badexample.org" does not. Empty
// entries from ",," are skipped.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  std::string name = Lower(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string entry = Lower(Trim(no_proxy.substr(start, end - start)));
    start = end + 1;
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty() || name.empty()) continue;
    if (name == entry) return true;
    if (name.size() > entry.size() && name.ends_with(entry) &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string EnvironmentProxy(std::string_view url,
                             const std::function<std::string(const char*)>& variable) {
  // The lower-case variable wins, and the upper-case one is read only when it is empty.
  auto either = [&](const char* lower, const char* upper) {
    std::string value = variable(lower);
    return value.empty() ? variable(upper) : value;
  };
  std::string scheme = UrlScheme(url);
  std::string proxy;
  // Schemes other than http and https never get an environment proxy. no_proxy is read only once a
  // proxy was found.
  if (scheme == "https") proxy = either("https_proxy", "HTTPS_PROXY");
  else if (scheme == "http") proxy = either("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) return {};
  if (NoProxyMatches(either("no_proxy", "NO_PROXY"), UrlHost(url))) return {};
  return proxy;
}

std::string UserAgent(std::string_view product, std::string_view version, std::string_view legal,
                      std::string_view comments) {
  std::string name(product);
  std::replace(name.begin(), name.end(), '_', '.');
  // "v." is tested first so that "v.1.2" gives "1.2" and not ".1.2". "v1.2" also gives "1.2".
  if (version.starts_with("v.")) version.remove_prefix(2);
  else if (version.starts_with("v")) version.remove_prefix(1);
  return fmt::format("{}/{} ({}; {})", name, version, legal, comments);
}

std::string ResultText(const host::HttpResponse& response) {
  // A transfer error wins over any status. The number is printed in upper-case hex, so error 255
  // gives "0xFF".
  if (response.error != 0) {
    return fmt::format("900 Error#HttpGet: 0x{:X}={}", response.error, response.error_text);
  }
  std::string status_text = response.status_text;
  // A missing status text is filled in, so status 404 gives "404 UNDEFINED#<body>".
  if (status_text.empty()) status_text = response.status == 200 ? "OK" : "UNDEFINED";
  return fmt::format("{} {}#{}", response.status, status_text, response.body);
}

}  // namespace connectors
