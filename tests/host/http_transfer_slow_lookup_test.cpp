// A name lookup that hangs (a DNS server that does not answer) must not hold the caller:
// the transfer ends at its connect limit, and Cancel() and the destructor return at once,
// while the lookup thread is left to finish by itself.
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <thread>

#include "host/http_transfer.h"

namespace {

constexpr auto kLookupTakes = std::chrono::seconds(6);
// Well below kLookupTakes: what a caller may wait at most.
constexpr auto kHeldAtMost = std::chrono::seconds(3);

bool IsSlowName(const char* node) {
  std::size_t n = node != nullptr ? std::strlen(node) : 0;
  return n > 5 && std::strcmp(node + n - 5, ".slow") == 0;
}

}  // namespace

// Names ending in ".slow" take kLookupTakes and do not resolve; the others go to the C
// library. Defined in the test program, it takes the place of the C library's function for
// libcurl's lookup thread.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (IsSlowName(node)) {
    std::this_thread::sleep_for(kLookupTakes);
    return EAI_NONAME;
  }
  return real(node, service, hints, result);
}

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

HttpRequest SlowLookup() {
  HttpRequest request;
  request.url = "http://server.slow/punch";
  request.connect_timeout_ms = 300;
  return request;
}

TEST(HttpTransferSlowLookup, NeitherTheConnectLimitNorCancelNorTheEndWaitsForTheLookup) {
  {
    HttpTransfers transfers;
    auto start = Clock::now();
    HttpTransfers::Id id = transfers.Start(SlowLookup());
    std::vector<HttpTransfers::Finished> finished;
    while (finished.empty() && Clock::now() - start < kLookupTakes * 2) {
      finished = transfers.Perform();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].id, id);
    EXPECT_NE(finished[0].response.error, 0);
    EXPECT_LT(Clock::now() - start, kHeldAtMost) << finished[0].response.error_text;
  }
  {
    HttpTransfers transfers;
    HttpTransfers::Id id = transfers.Start(SlowLookup());
    transfers.Perform();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = Clock::now();
    transfers.Cancel(id);
    EXPECT_LT(Clock::now() - start, kHeldAtMost);
    EXPECT_EQ(transfers.Running(), 0u);
  }
  auto start = Clock::now();
  {
    HttpTransfers transfers;
    transfers.Start(SlowLookup());
    transfers.Perform();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(Clock::now() - start, kHeldAtMost);
}

}  // namespace
}  // namespace host
