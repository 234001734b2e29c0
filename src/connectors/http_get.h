#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// HttpGet: the program's one HTTP operation. Every web exchange (the WebClient target, the
// web sources, the update check) goes through it. A request never blocks the program: it is
// started here and runs in the message loop; its result comes back through a callback as
// one text that carries status and body, so callers compare prefixes such as "200 OK#":
//   "<status> <status text>#<body>"   an answer ("OK" for 200 and "UNDEFINED" for other
//                                     statuses when the server gives no status text)
//   "100 Continue#No response before timeout"   an asynchronous request with no answer
//                                     within its wait (500 ms)
//   "900 Error#<source>: 0x<number in hex>=<description>"   the request failed
//   "100 CheckProxy#Proxy=<proxy>"    an empty URL: only the proxy was determined
namespace connectors {

struct HttpCall {
  // The full URL; "://localhost/" is requested as "://127.0.0.1/".
  std::string url;
  // Not empty: a POST with this body; empty: a GET.
  std::string body;
  // "Name: value" each.
  std::vector<std::string> headers;
  // Determine the proxy and the user agent again.
  bool refresh = false;
  // Wait only 500 ms for the answer: `done` gets "100 Continue#No response before timeout"
  // then, and `late` the final result when it comes.
  bool async = false;
};

class HttpGetter {
 public:
  using Result = std::function<void(const std::string& result)>;
  virtual ~HttpGetter() = default;

  // Starts a request. `done` is called exactly once with the result text, always later from
  // the message loop, never from inside this call. For an asynchronous call whose answer
  // did not come within its wait, `late` (when given) is called once more with the final
  // result. Requests start in the order of the calls.
  virtual void HttpGet(const HttpCall& call, Result done, Result late = {}) = 0;
  // Requests started and not yet finished (late ones included).
  virtual std::size_t Running() const = 0;
};

}  // namespace connectors
