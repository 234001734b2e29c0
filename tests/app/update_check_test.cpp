// The update check at start-up: off with CheckForUpdate=NEVER; otherwise one request to
// UpdateURL through the HTTP client (a local web server here) and the outcome in the log.
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <string>

#include "host/clock.h"
#include "host/date.h"
#include "support/local_web.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::LocalWebServer;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

TEST(UpdateCheck, ComparesVersionsNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    // Expected result of comparing a with b.
    int order;
  } cases[] = {{"0.1.0", "0.1.0", 0}, {"0.2.0", "0.1.0", 1},  {"0.10.0", "0.9.9", 1},
               {"v0.1", "0.1.0", 0},  {"v.1.0", "0.9", 1},    {"0.1.0", "0.1.1", -1},
               {"1", "1.0.0.1", -1},  {"junk", "0.0.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(app::CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(UpdateCheck, AskedOnlyWhenSetAndItsOutcomeLogged) {
  LocalWebServer server;
  std::string today = host::FormatYmd(host::SystemClock().Now());
  struct Case {
    std::string last_check;
    std::string path;
    std::string line;  // expected in the output; "" for no check at all
  } cases[] = {
      {"NEVER", "/version/9.0.0", ""},
      {"2020-01-01", "/version/9.0.0",
       "CheckForUpdate: A new version of this software is available! (v9.0.0)"},
      {"2020-01-01", "/version/" ZEB_VERSION, "CheckForUpdate: This software is up to date (v" ZEB_VERSION ")."},
      {"2020-01-01", "/500", "CheckForUpdate.WARNING: The update check failed: 500 Internal Server Error#broken"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // The server keeps requests from earlier cases, so only the growth from here belongs to this
    // run.
    std::size_t before = server.Requests().size();
    // An old date in CheckForUpdate makes the program check at start; NEVER turns the check off.
    folder.Write("Zeb_Duvuv.ini", "[Config]\nCheckForUpdate=" + c.last_check + "\nUpdateURL=" +
                                      server.Url(c.path) + "\nProbeURL=" + server.Url("/probe") + "\n");
    ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program.WaitFor("READY")) << program.output();
    if (!c.line.empty()) {
      EXPECT_TRUE(program.WaitFor(c.line)) << c.path << "\n" << program.output();
    }
    program.SendLine(":quit");
    EXPECT_EQ(program.WaitForExit(), 0);
    auto requests = server.Requests();
    // Exactly one request when a check is expected, none for NEVER.
    ASSERT_EQ(requests.size(), before + (c.line.empty() ? 0 : 1)) << c.last_check;
    if (c.line.empty()) continue;
    // The request names the program and its version in User-Agent.
    EXPECT_NE(requests.back().find("[\"User-Agent\", \"Zeb.Duvuv/" ZEB_VERSION " ("), std::string::npos)
        << requests.back();
    bool stored = folder.Read("Zeb_Duvuv.ini").find("CheckForUpdate=" + today) != std::string::npos;
    // A check answered with 500 leaves the old date, so the next start checks again.
    EXPECT_EQ(stored, c.path != "/500") << "the date of a check that went through is kept";
  }
}

}  // namespace
