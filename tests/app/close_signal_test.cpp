// Close requests by signal, against the built program with a station on a pseudo-terminal as
// its source (so that closing asks for confirmation): SIGTERM ends the program at once and
// cleanly whatever it waits for; SIGINT asks, and SIGINT again while it asks closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

class CloseBySignal : public ::testing::Test {
 protected:
  CloseBySignal() {
    station_path = testing_support::StationPtyPath(station);
  }

  // The program in a fresh folder, with the station as its source and a FILE target.
  void StartProgram() {
    ASSERT_FALSE(station_path.empty()) << station.output();
    program.reset();
    folder = std::make_unique<TempFolder>();
    folder->Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + station_path +
                                       "\nTarget=FILE: Write punches to a file\n"
                                       "[FILE]\nFilePath=punches.txt\n"
                                       "[TinyMesh]\nQueryOnConnect=NO\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder->path()});
    ASSERT_TRUE(program->WaitFor("READY")) << program->output();
    ASSERT_NE(program->output().find("Source.ComSiEP: Connected to"), std::string::npos)
        << program->output();
  }

  std::string Log() {
    host::SystemClock clock;
    return folder->Read(host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log");
  }

  // Ended by itself within a few seconds, far below any dialog's time-out, with the ports
  // closed and the log ended.
  void ExpectClosedCleanly(const std::string& signal_name) {
    EXPECT_EQ(program->WaitForExit(5000), 0) << program->output();
    std::string log = Log();
    EXPECT_NE(log.find("Shutting down... (closed by signal " + signal_name + ")\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Target.FILE: Disconnected"), std::string::npos) << log;
    EXPECT_NE(log.find("Source.ComSiEP: Disconnected"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 6), "QUIT\r\n") << log;
  }

  ProgramDriver station{ZEB_STATION_SIM, {"--code", "31"}};
  std::string station_path;
  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(CloseBySignal, SigtermClosesWithoutAskingWhateverTheProgramWaitsFor) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // typed before the signal; "<EOF>" ends the input
    const char* waiting_for;         // printed once the program waits
  };
  const Case cases[] = {
      {"a typed punch's StationMode input box", {"#600001,31,10:07:03"},
       "StationMode is currently unknown"},
      {"the resend listing box (300 s)", {":resend 1 alt"}, "closes after 300 s"},
      {"the close confirmation", {":quit"}, "Do you really wish to quit?"},
      {"the end of standard input", {"<EOF>"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProgram();
    for (const std::string& line : c.lines) {
      if (line == "<EOF>")
        program->CloseInput();
      else
        program->SendLine(line);
    }
    if (c.waiting_for != nullptr) {
      ASSERT_TRUE(program->WaitFor(c.waiting_for)) << program->output();
      ASSERT_TRUE(program->WaitFor("> ")) << program->output();
    } else {
      usleep(300 * 1000);  // the end of input is seen
    }
    const std::size_t asked = CountOf(program->output(), "Do you really wish to quit?");
    program->Signal(SIGTERM);
    ExpectClosedCleanly("SIGTERM");
    // No question was asked for the signal, and nothing typed went in.
    EXPECT_EQ(CountOf(program->output(), "Do you really wish to quit?"), asked) << program->output();
    EXPECT_EQ(Log().find("Source.Manual.Punch"), std::string::npos);
  }
}

TEST_F(CloseBySignal, SigintAsksAndSigintAgainWhileAskingCloses) {
  StartProgram();
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor("Do you really wish to quit?")) << program->output();
  ASSERT_TRUE(program->WaitFor("> ")) << program->output();
  program->SendLine("n");
  ASSERT_TRUE(program->WaitFor("+ aborted")) << program->output();

  // The program goes on; the next Ctrl+C asks again, and one more while it asks closes.
  program->SendLine(":test 1");
  ASSERT_TRUE(program->WaitFor("Target: Punch sent!")) << program->output();
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor("Do you really wish to quit?")) << program->output();
  ASSERT_TRUE(program->WaitFor("> ")) << program->output();
  program->Signal(SIGINT);
  ExpectClosedCleanly("SIGINT");
  EXPECT_NE(Log().find("Shutting down... aborted\r\n"), std::string::npos) << Log();
}

TEST_F(CloseBySignal, PunchesSentWhileTheCloseQuestionWaitsReachTheTargetsBeforeTheClose) {
  // While a question is open nothing is read from the source; what the station sent meanwhile
  // waits in the line and is handed on before the ports close, whether the answer is Yes or a
  // signal.
  struct Case {
    const char* name;
    bool by_signal;
  };
  for (const Case& c : {Case{"Yes", false}, Case{"SIGTERM", true}}) {
    SCOPED_TRACE(c.name);
    StartProgram();
    program->SendLine(":quit");
    ASSERT_TRUE(program->WaitFor("Do you really wish to quit?")) << program->output();
    ASSERT_TRUE(program->WaitFor("> ")) << program->output();
    const std::size_t sent = CountOf(station.output(), "SEND punch") + 30;
    station.SendLine("burst 30");
    for (int i = 0; i < 100 && CountOf(station.output(), "SEND punch") < sent; ++i)
      usleep(50 * 1000);
    ASSERT_EQ(CountOf(station.output(), "SEND punch"), sent) << station.output();
    usleep(200 * 1000);  // the last frame leaves the line
    if (c.by_signal) {
      program->Signal(SIGTERM);
    } else {
      program->SendLine("y");
    }
    EXPECT_EQ(program->WaitForExit(5000), 0) << program->output();
    const std::string punches = folder->Read("punches.txt");
    EXPECT_EQ(CountOf(punches, "\n"), 30u) << punches << Log();
    const std::string log = Log();
    EXPECT_LT(log.rfind("Target: Punch sent!"), log.find("Target.FILE: Disconnected")) << log;
  }
}

TEST_F(CloseBySignal, SigintAtTheEndOfInputWaitsForSigintAgain) {
  // Nobody can type an answer: the question stays open for its time-out, and a second
  // Ctrl+C within it closes.
  StartProgram();
  program->CloseInput();
  usleep(300 * 1000);
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitFor("Do you really wish to quit?")) << program->output();
  ASSERT_TRUE(program->WaitFor("> ")) << program->output();
  usleep(500 * 1000);
  EXPECT_EQ(program->output().find("(default)"), std::string::npos) << program->output();
  program->Signal(SIGINT);
  ExpectClosedCleanly("SIGINT");
}

}  // namespace
