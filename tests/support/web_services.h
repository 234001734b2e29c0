#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/local_web.h"

// The local server that plays the ROC service and the Live API
// (tests/support/web_services_server.py) for the web sources' wire tests.
namespace testing_support {

// A query value with everything but letters, digits and "-_.~" percent-encoded.
inline std::string QueryEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The body of a plain HTTP/1.0 GET on loopback; "" when the port does not answer.
inline std::string LoopbackGet(int port, const std::string& target, int timeout_ms = 10000) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "";
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

class WebServicesServer {
 public:
  WebServicesServer() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", std::string(ZEB_TEST_SUPPORT_DIR) + "/web_services_server.py"});
    port_ = std::atoi(process_->FirstLine().c_str());
    if (port_ <= 0) throw std::runtime_error("the web services server did not start");
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // One control command ("cmd=add&n=5"); its answer without the line end.
  std::string Control(const std::string& query) const {
    std::string answer = LoopbackGet(port_, "/_control?" + query);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // The request log, one JSON object per service request (the control requests not counted).
  std::vector<std::string> Requests() const {
    std::vector<std::string> entries;
    const std::string log = Control("cmd=log");
    const std::string start = "{\"t\": ";
    for (std::size_t at = log.find(start); at != std::string::npos;) {
      const std::size_t next = log.find(start, at + 1);
      entries.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    return entries;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testing_support
