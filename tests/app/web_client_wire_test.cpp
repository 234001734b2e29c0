// The WebClient target in the running program against a local web server that records every
// request it receives (tests/support/http_test_server.py); punches are typed on the console.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ini_edit.h"
#include "support/local_web.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::LocalWebServer;
using testing_support::ProgramDriver;
using testing_support::SetIniValue;
using testing_support::TempFolder;

class WebClientWireTest : public ::testing::Test {
 protected:
  // Starts the program with a WebClient target (and, with `file_target`, a FILE target as
  // Target2); the failure probe stays on this machine. `keep` is [Config] KeepUndelivered.
  void Start(const std::string& sections, bool file_target = false, bool keep = true) {
    std::string ini = "[Config]\nDebug=YES\nKeepUndelivered=" + std::string(keep ? "YES" : "NO") +
                      "\nTargets=" + std::string(file_target ? "2" : "1") +
                      "\nProbeURL=" + server.Url("/probe") +
                      "\n[GetModeFromCodeNr]\n31=CONTROL\n45=CONTROL\n"
                      "[LastUsed]\nTarget=WebClient: Execute http-requests\n";
    if (file_target)
      ini +=
          "Target2=FILE: Write punches to a "
          "file\n[FILE]\nFilePath=p.txt\nOutput=%ChipNr%%NewLine%\n";
    folder.Write("Zeb_Duvuv.ini", ini + sections);
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(Sees("Target.WebClient: Connected to 'WebClient: Execute http-requests'"))
        << program->output();
    ASSERT_TRUE(Sees("READY")) << program->output();
  }
  void TearDown() override {
    if (!program) return;
    program->SendLine(":quit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }
  bool Sees(const std::string& text, int timeout_ms = 10000) {
    return program->WaitFor(text, timeout_ms);
  }
  void TypePunch(const std::string& text) {
    ASSERT_TRUE(program->TypePunch(text)) << program->output();
  }
  void SetRoute(const std::string& route) {
    SetIniValue(folder.File("Zeb_Duvuv.ini"), "SubstitutionTokens", "Route", route);
  }

  LocalWebServer server;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(WebClientWireTest, RequestsArriveAsConfiguredAndEachOutcomeDecidesTheNextMode) {
  // The user's token %Route% picks the server's answer: 500, a plain 200, or one after 1.5 s.
  // Without the waiting queue, so that each punch's request is the writer's own decision (the
  // queue's retries are shown in ServerErrorsKeepThePunchesUntilTheyAreTaken).
  Start("[SubstitutionTokens]\nRoute=500\n[WebClient]\nURL=" + server.Url("/%Route%") +
            "?control=%CodeNr%&chip=%ChipNr%&time=%PunchTime%\nHeader=X-Key: abc\n"
            "Body={\"chip\":%ChipNr%,\"code\":%CodeNr%}\n",
        false, false);

  TypePunch("#123456,45,10:00:00");
  ASSERT_TRUE(Sees("Target.WebClient.Response: Status=500 Internal Server Error, Body: broken"))
      << program->output();
  ASSERT_TRUE(Sees("Target.WebClient.ERROR: A problem occurred while sending the punch!"));
  ASSERT_TRUE(Sees("(ChipNr=123456, CodeNr=45, Time=10:00:00.000)"));
  ASSERT_TRUE(Sees("~ Target Status: last punch failed!")) << program->output();

  // After the failure the next request is awaited; its good outcome brings "Punch sent!".
  SetRoute("ok");
  TypePunch("#123457,45,10:00:01");
  ASSERT_TRUE(
      Sees("Target.WebClient.Response: Status=200 OK, Body: ok /ok?control=45&"
           "chip=123457&time=10:00:01"))
      << program->output();
  ASSERT_TRUE(Sees("Target: Punch sent! (WebClient, ChipNr=123457, CodeNr=45"))
      << program->output();
  ASSERT_TRUE(Sees("~ Target Status: active, ready")) << program->output();

  // After a good outcome a request has 500 ms; a slower answer is logged when it comes.
  SetRoute("slow/1500");
  TypePunch("#123458,45,10:00:02");
  ASSERT_TRUE(Sees("Target: Punch sent! (WebClient, ChipNr=123458")) << program->output();
  ASSERT_TRUE(
      Sees("Target.WebClient.Response: Status=100 Continue, Body: No response before "
           "timeout"))
      << program->output();
  ASSERT_TRUE(Sees("Target.WebClient.Response: Status=200 OK, Body: slow ok")) << program->output();

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u) << program->output();
  const std::string& first = requests[0];
  EXPECT_NE(first.find("\"method\": \"POST\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"path\": \"/500?control=45&chip=123456&time=10:00:00\""),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("[\"X-Key\", \"abc\"]"), std::string::npos) << first;
  EXPECT_NE(first.find("[\"User-Agent\", \"Zeb.Duvuv/"), std::string::npos) << first;
  EXPECT_NE(first.find("\"body\": \"{\\\"chip\\\":123456,\\\"code\\\":45}\""), std::string::npos)
      << first;
  EXPECT_NE(requests[1].find("\"path\": \"/ok?control=45&chip=123457"), std::string::npos);
  EXPECT_NE(requests[2].find("\"path\": \"/slow/1500?control=45&chip=123458"), std::string::npos);
}

// A server error keeps the punch: it waits, with the punches typed meanwhile behind it, and
// all reach the server once the error is over, in the order they came, each once.
TEST_F(WebClientWireTest, ServerErrorsKeepThePunchesUntilTheyAreTaken) {
  Start("[SubstitutionTokens]\nRoute=500\n[WebClient]\nURL=" + server.Url("/%Route%") +
        "?chip=%ChipNr%\n");
  TypePunch("#11,45,10:00:00");
  ASSERT_TRUE(Sees("Target.WebClient.Response: Status=500 Internal Server Error"))
      << program->output();
  ASSERT_TRUE(Sees("(ChipNr=11, CodeNr=45, Time=10:00:00.000)")) << program->output();
  TypePunch("#12,45,10:00:01");
  ASSERT_TRUE(Sees("~ Target Status: last punch failed! (2 waiting)")) << program->output();
  SetRoute("ok");
  ASSERT_TRUE(Sees("Target: 2 waiting punches delivered", 30000)) << program->output();

  std::vector<std::string> taken;
  for (const std::string& request : server.Requests()) {
    std::size_t at = request.find("\"path\": \"/ok?chip=");
    if (at != std::string::npos) taken.push_back(request.substr(at + 18, 2));
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"11", "12"})) << program->output();
  EXPECT_EQ(program->output().find("Punch not delivered!"), std::string::npos) << program->output();
}

TEST_F(WebClientWireTest, ServerThatNeverAnswersHoldsUpOnlyItsOwnTarget) {
  Start("[WebClient]\nURL=" + server.Url("/never?chip=%ChipNr%") + "\n", true);
  for (int chip = 1; chip <= 3; ++chip) {
    TypePunch("#" + std::to_string(chip) + ",31,10:00:0" + std::to_string(chip));
    // The FILE target has the punch at once, while the first request still hangs.
    ASSERT_TRUE(Sees("Target2: Punch sent! (FILE, ChipNr=" + std::to_string(chip) + ","))
        << program->output();
  }
  EXPECT_EQ(folder.Read("p.txt"), "1\r\n2\r\n3\r\n");
  EXPECT_EQ(program->output().find("Target.WebClient.Response"), std::string::npos)
      << program->output();
  // Only the first request goes out: the punches after it wait for its outcome.
  for (int i = 0; i < 200 && server.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(server.Requests().size(), 1u) << program->output();
  EXPECT_NE(server.Requests()[0].find("\"path\": \"/never?chip=1\""), std::string::npos);

  // Disconnecting hands the punches that waited behind the hanging request back; they are
  // kept for the next connect, not named as lost.
  program->SendLine(":disconnect 1");
  ASSERT_TRUE(Sees("Target.WebClient: 1 request(s) still running")) << program->output();
  ASSERT_TRUE(Sees("Target has 2 punches waiting to be delivered.")) << program->output();
  program->SendLine("y");
  ASSERT_TRUE(Sees("Target: 2 waiting punches kept for the next connect")) << program->output();

  // The program ends with the first request still out: its punch is kept too, and all three
  // wait for the next start in the order they came.
  program->SendLine(":quit");
  EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  ASSERT_TRUE(Sees("Target: Punch kept for the next start (ChipNr=1,")) << program->output();
  EXPECT_EQ(program->output().find("Punch not delivered!"), std::string::npos) << program->output();
  program.reset();

  // The next start against a server that answers delivers them, in that order, each once.
  Start("[WebClient]\nURL=" + server.Url("/ok?chip=%ChipNr%") + "\n", true);
  ASSERT_TRUE(Sees("Target: 3 waiting punches delivered")) << program->output();
  std::string taken;
  for (const std::string& request : server.Requests()) {
    std::size_t at = request.find("\"path\": \"/ok?chip=");
    if (at != std::string::npos) taken += request.substr(at + 18, 1);
  }
  EXPECT_EQ(taken, "123") << program->output();
}

TEST_F(WebClientWireTest, StoppedServerFailsEveryPunchByName) {
  const std::string url = server.Url("/gone?chip=%ChipNr%");
  server.Stop();
  // Without the waiting queue every punch goes to the writer, which names each failure.
  Start("[WebClient]\nURL=" + url + "\n", true, false);
  for (int chip = 1; chip <= 3; ++chip) {
    const std::string nr = std::to_string(chip);
    TypePunch("#" + nr + ",31,10:00:0" + nr);
    ASSERT_TRUE(Sees("Target2: Punch sent! (FILE, ChipNr=" + nr + ",")) << program->output();
    ASSERT_TRUE(Sees("Target.WebClient.Response: Status=900 Error, Body: HttpGet: 0x"))
        << program->output();
    ASSERT_TRUE(Sees("(ChipNr=" + nr + ", CodeNr=31, Time=10:00:0" + nr + ".000)"))
        << program->output();
    if (chip == 1) {
      ASSERT_TRUE(Sees("~ Target Status: last punch failed!")) << program->output();
    }
  }
  EXPECT_EQ(folder.Read("p.txt"), "1\r\n2\r\n3\r\n");
}

}  // namespace
