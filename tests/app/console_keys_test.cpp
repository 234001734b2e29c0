// The keyboard commands at the console of the built program with a station at the source:
// the entry box they open answered by the next line, and ":key" lines that make no sense.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "si/si_frame.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::QuitConfirmed;
using testing_support::TempFolder;

// A punch record of the station with code 31 (D3, as the simulator sends them) for `chip`.
std::string PunchFrame(int chip) {
  std::string message("\xD3\x80\x1F", 3);
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((chip >> shift) & 0xFF);
  message += std::string("\x01\x26\x0C\x70\x42\x00\x01", 7);
  return si::FrameMessage(message);
}

struct ConsoleKeysTest : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(station_path.empty()) << station.output();
    folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + station_path +
                                      "\nTarget=FILE: Write punches to a file\n"
                                      "[FILE]\nFilePath=punches.txt\n"
                                      "Output=%ChipNr%;%CodeNr%%NewLine%\n"
                                      "[Config]\nDebug=NO\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    // The station's mode is known once its system values are read.
    ASSERT_TRUE(program->WaitFor("~ Panel:     31  Control  |"))
        << program->output();
  }
  bool Sees(const std::string& text) { return program->WaitFor(text); }
  // The punches the FILE target wrote, after the program has ended.
  std::string Written() { return folder.Read("punches.txt"); }

  ProgramDriver station{ZEB_STATION_SIM, {"--stay"}};
  std::string station_path = testing_support::StationPtyPath(station);
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(ConsoleKeysTest, SourceBufferEditorAndManualEntryAnsweredByTheNextLine) {
  // Ctrl+Q prints the waiting bytes (none) for the operator to copy and edit.
  program->SendLine(":key ctrl+q");
  ASSERT_TRUE(Sees("=== Entry box ===\nYou can edit the SourceBuffer data here.\n"
                   "Data format is hexadecimal with no prefix.\n"))
      << program->output();
  ASSERT_TRUE(Sees("[0]\n")) << program->output();
  // The edited bytes: a punch record, handled as if the station had sent it.
  program->SendLine(runtime::HexDump(PunchFrame(500999), false));
  ASSERT_TRUE(Sees("SourceBuffer data insert!")) << program->output();
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=500999, CodeNr=31")) << program->output();

  // An empty line leaves the bytes as shown: nothing deleted, nothing added.
  program->SendLine(":key ctrl+q");
  ASSERT_TRUE(Sees("[0]\n[the next line")) << program->output();
  program->SendLine("");
  ASSERT_TRUE(Sees("SourceBuffer data insert!\n")) << program->output();
  ASSERT_TRUE(Sees("+ [0]\n")) << program->output();

  // Ctrl+M: the manual punch typed on the next line, confirmed.
  program->SendLine(":key ctrl+m");
  ASSERT_TRUE(Sees("=== Entry box ===\nYou can enter a manual punch here.")) << program->output();
  program->SendLine("#500998,31,10:00:00");
  ASSERT_TRUE(Sees("Confirm inserting a punch with this data:")) << program->output();
  program->SendLine("y");
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=500998, CodeNr=31")) << program->output();
  // The box is closed: a line is typed into a new one as before.
  program->SendLine("#500997,31,10:00:01");
  ASSERT_TRUE(Sees("Confirm inserting a punch with this data:")) << program->output();
  program->SendLine("y");
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=500997, CodeNr=31")) << program->output();
  QuitConfirmed(*program);

  EXPECT_EQ(Written(), "500999;31\r\n500998;31\r\n500997;31\r\n");
}

TEST_F(ConsoleKeysTest, NonsenseKeyLinesAreSaidAndNoPunchIsLost) {
  station.SendLine("punch 600001");
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600001")) << program->output();

  struct Case {
    std::string line;
    std::string said;
  };
  const std::vector<Case> cases = {
      {":key", "Console: key: no key given"},
      {":key    ", "Console: key: no key given"},
      {":key hyper+c", "Console: key: \"hyper\" is no modifier (shift, ctrl, alt)"},
      {":key ctrl+", "Console: key: an empty part between \"+\" in \"ctrl+\""},
      {":key c+ctrl", "Console: key: \"c\" is a key, not a modifier: the key comes last"},
      {":key ctrl+ctrl+c", "Console: key: \"ctrl\" is given twice"},
      {":key ctrl+\xC3\xA9", "Console: key: \"\xC3\xA9\" is no key name"},
      {":key ctrl+" + std::string(60000, 'x'), "(60000 characters) is no key name"},
      {":key ctrl+k", "Console: key: ctrl+k is no command here"},
      // F and G of the gateway need Ctrl+Shift+Alt, Debug and a TinyMesh source.
      {":key ctrl+f", "Console: key: ctrl+f is no command here"},
      {":key ctrl+shift+alt+g", "Console: key: ctrl+shift+alt+g is no command here"},
  };
  for (const Case& c : cases) {
    program->SendLine(c.line);
    ASSERT_TRUE(Sees(c.said)) << c.line.substr(0, 40) << "\n" << program->output();
  }

  // The entry box open: keys are refused, a punch of the station still goes through.
  program->SendLine(":key ctrl+m");
  ASSERT_TRUE(Sees("=== Entry box ===")) << program->output();
  program->SendLine(":key ctrl+x");
  ASSERT_TRUE(Sees("Console: key: ctrl+x is not run: the entry box is open")) << program->output();
  station.SendLine("punch 600002");
  ASSERT_TRUE(Sees("Target: Punch sent! (FILE, ChipNr=600002")) << program->output();
  program->SendLine(":esc");  // closes the box without Enter: the keys work again
  ASSERT_TRUE(Sees("~ Entry box closed without Enter")) << program->output();
  program->SendLine(":key ctrl+x");
  ASSERT_TRUE(Sees("~ Message list cleared")) << program->output();

  // Keys typed while a resend runs wait for it; the resend is whole.
  program->SendLine(":resend 1\n:key ctrl+d\n:key ctrl+d");
  ASSERT_TRUE(Sees("Activated debug output")) << program->output();
  ASSERT_TRUE(Sees("Deactivated debug output")) << program->output();
  QuitConfirmed(*program);

  EXPECT_EQ(CountOf(program->output(), "Console: key:"), cases.size() + 1);
  // Each punch once, and again by the resend.
  EXPECT_EQ(Written(), "600001;31\r\n600002;31\r\n600001;31\r\n600002;31\r\n");
}

}  // namespace
