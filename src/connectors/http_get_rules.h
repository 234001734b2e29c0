#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/http_transfer.h"

// The pure rules of the HTTP client: the URL as requested, the proxy for a URL, the user
// agent and the result texts.
namespace connectors {

// The first "://localhost/" becomes "://127.0.0.1/".
std::string RequestUrl(std::string_view url);
// "https" for "https://host/..."; "" without "://".
std::string UrlScheme(std::string_view url);
// The host of a URL, lower case, without user, port and brackets.
std::string UrlHost(std::string_view url);

// The proxy of a URL from a proxy text: "host:port" (or a proxy URL) is taken as it is; a
// per-protocol list "http=host:port;https=host:port" gives the entry of the URL's scheme,
// or "" (no proxy) when it has none.
std::string PickProxy(std::string_view proxy_text, std::string_view url);
// True when `host` is exempt by a no_proxy list: "*", or comma-separated names matching
// the host itself or a domain it lies in (".example.org" and "example.org" alike).
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);
// The proxy of the environment for a URL: https_proxy for https URLs, http_proxy for http
// URLs (lower case first, then upper case), none for a host in no_proxy (either case).
std::string EnvironmentProxy(std::string_view url,
                             const std::function<std::string(const char*)>& variable);

// "Zeb.Duvuv/0.1.0 (<legal>; <comments>)" from the product name "Zeb_Duvuv" and the
// version "0.1.0" (a "v." or "v" before it is dropped).
std::string UserAgent(std::string_view product, std::string_view version, std::string_view legal,
                      std::string_view comments);

inline constexpr char kNoResponseYet[] = "100 Continue#No response before timeout";
// "<status> <status text>#<body>" ("OK"/"UNDEFINED" for a missing status text), or
// "900 Error#HttpGet: 0x<error in hex>=<description>" for a failed transfer.
std::string ResultText(const host::HttpResponse& response);

}  // namespace connectors
