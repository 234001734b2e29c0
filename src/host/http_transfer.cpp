#include "host/http_transfer.h"

#include <curl/curl.h>
#include <sys/select.h>

#include <algorithm>

namespace host {
namespace {

// An answer larger than this is refused: no web service the program talks to sends one,
// and a peer must not fill the memory.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
// Sending the request (the time between the connection and the first byte of the answer
// is covered by the receive limit).
constexpr long kSendAllowanceMs = 5000;

}  // namespace

struct HttpTransfers::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* proxy_headers = nullptr;
  std::string body;  // kept alive for CURLOPT_POSTFIELDS
  HttpResponse response;
  bool too_large = false;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(proxy_headers);
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (self->response.body.size() + bytes > kMaxBody) {
      self->too_large = true;
      return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    self->response.body.append(data, bytes);
    return bytes;
  }

  // Every header line; a status line ("HTTP/1.1 404 Not Found") starts a new answer (after
  // a "100 Continue" or a redirect), so its reason phrase replaces the one before.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.substr(0, 5) == "HTTP/") {
      std::string_view rest = line;
      std::size_t first = rest.find(' ');
      std::string reason;
      if (first != std::string_view::npos) {
        std::size_t second = rest.find(' ', first + 1);
        if (second != std::string_view::npos) {
          reason = std::string(rest.substr(second + 1));
          while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                                     reason.back() == ' ' || reason.back() == '\t')) {
            reason.pop_back();
          }
        }
      }
      self->response.status_text = std::move(reason);
    }
    return bytes;
  }
};

HttpTransfers::HttpTransfers() { multi_ = curl_multi_init(); }

HttpTransfers::~HttpTransfers() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (auto& [id, transfer] : transfers_) {
    if (multi != nullptr && transfer->easy != nullptr) curl_multi_remove_handle(multi, transfer->easy);
  }
  transfers_.clear();
  if (multi != nullptr) curl_multi_cleanup(multi);
}

HttpTransfers::Id HttpTransfers::Start(const HttpRequest& request) {
  Id id = next_id_++;
  auto transfer = std::make_unique<Transfer>();
  auto* multi = static_cast<CURLM*>(multi_);
  CURL* easy = multi != nullptr ? curl_easy_init() : nullptr;
  if (easy == nullptr) {
    HttpResponse response;
    response.error = CURLE_FAILED_INIT;
    response.error_text = curl_easy_strerror(CURLE_FAILED_INIT);
    failed_at_start_.push_back({id, std::move(response)});
    return id;
  }
  transfer->easy = easy;
  Transfer* raw = transfer.get();
  curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, raw->error_buffer);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // A POST moved by 301 or 302 goes on as a POST with its body (libcurl would make it a GET
  // without the body, and the server at the new address would answer 200 to a request that
  // lost the punch); only a 303 ("see other": the POST was taken) is followed with a GET.
  curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A name lookup runs in a thread of its own. Without this, a transfer that ends while its
  // lookup still runs (its connect limit, Cancel(), the destructor) waits for the lookup,
  // which holds the whole program for as long as a slow DNS server takes; with it the
  // lookup thread is left to finish and clean up by itself.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // HTTP/1.1 also over TLS: its status lines carry the status text the results show.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
  if (!request.body.empty()) {
    raw->body = request.body;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, raw->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  // An empty text turns off libcurl's own reading of the proxy variables: the caller
  // decides about the proxy.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
  for (std::string header : request.headers) {
    // A line break inside would start a header (or a request) of its own.
    std::erase_if(header, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    raw->headers = curl_slist_append(raw->headers, header.c_str());
  }
  // "Expect: 100-continue" would hold a POST body back for a second.
  raw->headers = curl_slist_append(raw->headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, raw->headers);
  if (!request.proxy.empty()) {
    raw->proxy_headers = curl_slist_append(raw->proxy_headers, "Proxy-Connection: close");
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, raw->proxy_headers);
  }
  if (!request.verify_certificates) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, request.connect_timeout_ms));
  // Receiving: less than one byte a second over the receive limit ends the transfer; the
  // whole exchange may take connect + send + receive limits at most.
  long receive_seconds = std::max(1L, (request.receive_timeout_ms + 999) / 1000);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, receive_seconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.connect_timeout_ms + kSendAllowanceMs + request.receive_timeout_ms);

  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    HttpResponse response;
    response.error = CURLE_FAILED_INIT;
    response.error_text = std::string(curl_easy_strerror(CURLE_FAILED_INIT)) + ": " +
                          curl_multi_strerror(added);
    failed_at_start_.push_back({id, std::move(response)});
    return id;
  }
  transfers_.emplace(id, std::move(transfer));
  return id;
}

void HttpTransfers::Cancel(Id id) {
  auto found = transfers_.find(id);
  if (found != transfers_.end()) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), found->second->easy);
    transfers_.erase(found);
  }
  std::erase_if(failed_at_start_, [id](const Finished& finished) { return finished.id == id; });
}

std::vector<HttpTransfers::Finished> HttpTransfers::CancelAll(const std::string& why) {
  std::vector<Finished> ended = std::move(failed_at_start_);
  failed_at_start_.clear();
  for (auto& [id, transfer] : transfers_) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
    HttpResponse response;
    response.error = CURLE_ABORTED_BY_CALLBACK;
    response.error_text = std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)) + ": " + why;
    ended.push_back({id, std::move(response)});
  }
  transfers_.clear();
  return ended;
}

std::vector<int> HttpTransfers::ReadDescriptors() const {
  std::vector<int> descriptors;
  auto* multi = static_cast<CURLM*>(multi_);
  if (multi == nullptr || transfers_.empty()) return descriptors;
  fd_set read_set;
  fd_set write_set;
  fd_set error_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&error_set);
  int max_fd = -1;
  if (curl_multi_fdset(multi, &read_set, &write_set, &error_set, &max_fd) != CURLM_OK) return descriptors;
  for (int fd = 0; fd <= max_fd; ++fd) {
    if (FD_ISSET(fd, &read_set)) descriptors.push_back(fd);
  }
  return descriptors;
}

std::vector<HttpTransfers::Finished> HttpTransfers::Perform() {
  std::vector<Finished> finished = std::move(failed_at_start_);
  failed_at_start_.clear();
  auto* multi = static_cast<CURLM*>(multi_);
  if (multi == nullptr || transfers_.empty()) return finished;
  int still_running = 0;
  curl_multi_perform(multi, &still_running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    auto found = std::find_if(transfers_.begin(), transfers_.end(),
                              [transfer](const auto& entry) { return entry.second.get() == transfer; });
    if (found == transfers_.end()) continue;
    HttpResponse response = std::move(transfer->response);
    if (code == CURLE_OK) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
      response.error = code;
      response.error_text = curl_easy_strerror(code);
      std::string detail = transfer->too_large ? "the answer is larger than 16 MiB"
                                               : std::string(transfer->error_buffer);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      if (!detail.empty() && detail != response.error_text) response.error_text += ": " + detail;
      response.certificate_error = code == CURLE_PEER_FAILED_VERIFICATION;
      response.status = 0;
      response.status_text.clear();
      response.body.clear();
    }
    Id id = found->first;
    curl_multi_remove_handle(multi, easy);
    transfers_.erase(found);
    finished.push_back({id, std::move(response)});
  }
  return finished;
}

}  // namespace host
