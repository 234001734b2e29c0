#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// HTTP transfers on libcurl's multi interface: any number run at once and none ever blocks
// the caller. Start() only queues a transfer; Perform() moves every transfer on as far as
// its sockets allow without waiting and hands back those that finished. This is the only
// code of the program that calls libcurl.
namespace host {

struct HttpRequest {
  std::string url;
  // Not empty: a POST with this body; empty: a GET.
  std::string body;
  // "Name: value" each.
  std::vector<std::string> headers;
  std::string user_agent;
  // "host:port" (or a proxy URL); empty: a direct connection (the environment's proxy
  // variables are never used by themselves).
  std::string proxy;
  // Off: a server's certificate is taken whoever signed it and whatever name it carries.
  bool verify_certificates = true;
  // Name resolution and connection together.
  long connect_timeout_ms = 5000;
  // The answer: a transfer that receives nothing for this long fails.
  long receive_timeout_ms = 15000;
};

struct HttpResponse {
  // 0: the transfer went through (any HTTP status); otherwise libcurl's error number.
  int error = 0;
  // For an error: libcurl's description of the number and, after ": ", what it saw.
  std::string error_text;
  // True when the error is a failed check of the server's certificate.
  bool certificate_error = false;
  long status = 0;
  // The reason phrase of the last status line ("" when the server sent none).
  std::string status_text;
  std::string body;
};

class HttpTransfers {
 public:
  using Id = std::uint64_t;
  struct Finished {
    Id id;
    HttpResponse response;
  };

  HttpTransfers();
  ~HttpTransfers();
  HttpTransfers(const HttpTransfers&) = delete;
  HttpTransfers& operator=(const HttpTransfers&) = delete;

  // Queues a transfer; it starts at the next Perform(). A transfer that cannot even be set
  // up finishes with its error at the next Perform().
  Id Start(const HttpRequest& request);
  // Drops a transfer; it is never reported.
  void Cancel(Id id);
  // Ends every transfer still running and reports each as failed (libcurl's "aborted"
  // error, with `why` as its detail), so that none goes unreported when the program ends.
  std::vector<Finished> CancelAll(const std::string& why);
  // Moves every transfer on without waiting; returns the ones that finished, in the order
  // libcurl completed them.
  std::vector<Finished> Perform();
  // The descriptors libcurl waits to read from now (those below FD_SETSIZE): a loop that
  // watches them can call Perform() as soon as an answer arrives.
  std::vector<int> ReadDescriptors() const;
  // Transfers started and not yet reported.
  std::size_t Running() const { return transfers_.size(); }

 private:
  struct Transfer;
  void* multi_ = nullptr;  // CURLM*
  Id next_id_ = 1;
  std::map<Id, std::unique_ptr<Transfer>> transfers_;
  std::vector<Finished> failed_at_start_;
};

}  // namespace host
