// The WebClient target in the running program when the web server misbehaves: every punch
// either reaches the server or is named in an error line, also when the program ends while
// its request is still out.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/local_web.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::LocalWebServer;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

class WebClientFaultsTest : public ::testing::Test {
 protected:
  void Start(const std::string& url_path) {
    folder.Write("Zeb_Duvuv.ini",
                 "[Config]\nDebug=YES\nTargets=1\nProbeURL=" + server.Url("/probe") +
                     "\n[GetModeFromCodeNr]\n45=CONTROL\n"
                     "[LastUsed]\nTarget=WebClient: Execute http-requests\n"
                     "[WebClient]\nURL=" +
                     server.Url(url_path) + "?chip=%ChipNr%\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  }
  void TypePunch(const std::string& text) {
    program->SendLine(text);
    ASSERT_TRUE(program->WaitFor("> ")) << program->output();
    program->SendLine("y");
  }

  LocalWebServer server;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

// The server takes the request and never answers; the program ends (typed or by a signal)
// long before the receive limit: the punch is named as failed and kept before the log closes,
// and the next start delivers it, once.
TEST_F(WebClientFaultsTest, EndingWhileARequestIsOutNamesItsPunch) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : ":quit");
    const std::string chip = by_signal ? "123457" : "123456";
    const std::string what = "(ChipNr=" + chip + ", CodeNr=45, Time=10:00:00.000)";
    Start("/never");
    TypePunch("#" + chip + ",45,10:00:00");
    ASSERT_TRUE(program->WaitFor("Target.WebClient.Request: URL=")) << program->output();
    if (by_signal) {
      program->Signal(SIGTERM);
    } else {
      program->SendLine(":quit");
    }
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
    std::string out = program->output();
    std::size_t failed =
        out.find("Target.WebClient.ERROR: A problem occurred while sending the punch!");
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_NE(out.find(what, failed), std::string::npos) << out;
    EXPECT_NE(out.find("the program ended before the answer came"), std::string::npos) << out;
    std::size_t kept = out.find("Target: Punch kept for the next start " + what);
    EXPECT_NE(kept, std::string::npos) << out;
    EXPECT_LT(kept, out.find("QUIT")) << out;
    EXPECT_EQ(out.find("Punch not delivered!"), std::string::npos) << out;
    program.reset();

    Start("/ok");
    ASSERT_TRUE(program->WaitFor("Target: 1 waiting punch delivered")) << program->output();
    program->SendLine(":quit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
    out = program->output();
    EXPECT_NE(out.find("Target: 1 punch waiting from the last run"), std::string::npos) << out;
    EXPECT_EQ(out.find("kept for the next start"), std::string::npos) << out;
    program.reset();
  }
  std::size_t delivered[2] = {0, 0};
  for (const std::string& request : server.Requests()) {
    if (request.find("\"path\": \"/ok?chip=123456\"") != std::string::npos) ++delivered[0];
    if (request.find("\"path\": \"/ok?chip=123457\"") != std::string::npos) ++delivered[1];
  }
  EXPECT_EQ(delivered[0], 1u);
  EXPECT_EQ(delivered[1], 1u);
}

}  // namespace
