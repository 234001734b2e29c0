/*
 * Tests the ShellExec connector and its SplitCommandLine helper. SplitCommandLine splits a
 * configured line into a program and its parameter text. Connecting writes the default Command to
 * the INI. A punch expands the placeholders, logs the program with its parameters and starts the
 * program, which keeps running after the punch returns, so the tests poll for the files it writes.
 * A program that cannot be started, or parameters with an unclosed quote, mark the slot as failed
 * while it stays connected with the same kind.
 */
#include "connectors/shell_exec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connectors/target_templates.h"
#include "support/connector_world.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;

constexpr int kTarget = 1;

TEST(SplitCommandLineTest, ProgramAndParameters) {
  struct Case {
    const char* line;
    CommandLine expected;
  };
  // A quoted program keeps its quotes, and a closing quote ends it even with no blank after it
  // ("\"/opt/run\"-a"). The parameters keep their inner and trailing blanks, a single trailing
  // blank after the program gives empty parameters, and an unclosed quote makes the whole line the
  // program.
  const Case cases[] = {
      {"CMD /c (ECHO, ChipNr=1) & CHOICE", {"CMD", "/c (ECHO, ChipNr=1) & CHOICE"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"\"C:\\Program Files\\x.exe\"", "-a"}},
      {"\"/opt/my tools/run\"   -a  b ", {"\"/opt/my tools/run\"", "-a  b "}},
      {"\"/opt/run\"-a", {"\"/opt/run\"", "-a"}},
      {"notepad", {"notepad", ""}},
      {"notepad ", {"notepad", ""}},
      {"\"unclosed program -a", {"\"unclosed program -a", ""}},
      {"", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.expected);
  }
  // The default command: the program, then everything after the first blank.
  EXPECT_EQ(SplitCommandLine(kShellExecCommandDefault),
            (CommandLine{"sh",
                         "-c 'echo ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%; "
                         "sleep 3'"}));
}

class ShellExecTest : public testing::Test {
 protected:
  // Waits up to 5 s for a file the started program writes; its contents, or "".
  std::string AwaitFile(const std::string& name) {
    // 500 tries of 10 ms each allow 5 s. The trailing newline shows that the program has finished
    // writing, so a partly written file is read again.
    for (int i = 0; i < 500; ++i) {
      std::string text = cw.world.folder.Read(name);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  ConnectorWorld cw;
};

TEST_F(ShellExecTest, ConnectWritesDefaultCommand) {
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kShellExec));
  EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
  EXPECT_EQ(cw.View(kTarget).chooser_text, "ShellExec: " + std::string(kShellExecCommandDefault));
  EXPECT_NE(cw.world.IniText().find("Command=" + std::string(kShellExecCommandDefault)),
            std::string::npos);
}

TEST_F(ShellExecTest, PunchRunsCommandWithQuotedParameters) {
  const std::string folder = cw.world.folder.path();
  // After expansion, $0 is zeb, $1 is "chip 123456", $2 is the folder path plus "out file.txt" and
  // $3 is "code 31", so the file gets "chip 123456 code 31". The log line shows that %AppPath%
  // already ends with a separator.
  cw.world.WriteIni(
      "[ShellExec]\nCommand=\"/bin/sh\" -c 'echo \"$1 $3\" > \"$2\"' zeb "
      "\"chip %ChipNr%\" \"%AppPath%out file.txt\" 'code %CodeNr%'\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kShellExec));

  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kTaken);

  EXPECT_EQ(AwaitFile("out file.txt"), "chip 123456 code 31\n");
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kActive);
  EXPECT_NE(cw.world.LogText().find("ShellExecute: Command=\"/bin/sh\", Parameters=-c 'echo "
                                    "\"$1 $3\" > \"$2\"' zeb \"chip 123456\" \"" +
                                    folder + "out file.txt\" 'code 31'"),
            std::string::npos);
}

TEST_F(ShellExecTest, ProgramFoundOnPath) {
  // An unquoted program name with no path, so "touch" has to be found through PATH; the test polls
  // up to 5 s for "31.flag".
  cw.world.WriteIni("[ShellExec]\nCommand=touch \"%AppPath%%CodeNr%.flag\"\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kShellExec));
  cw.Punch(kTarget, ConnectorWorld::SamplePunch());
  bool created = false;
  for (int i = 0; i < 500 && !created; ++i) {
    created = cw.world.folder.Exists("31.flag");
    if (!created) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(created);
  EXPECT_NE(cw.world.LogText().find("ShellExecute: Command=touch, Parameters=\""),
            std::string::npos);
}

TEST_F(ShellExecTest, FailuresShowLastPunchFailedAndStayConnected) {
  struct Case {
    const char* command;
    const char* logged;
  };
  // A name not found on PATH and a missing absolute path both log error 0x2. An unclosed quote in
  // the parameters fails with 0x16, and is logged with the "(DLL)" source rather than the "(Ext)"
  // used by SendKeys.
  const Case cases[] = {
      {"zeb-no-such-program-4711 -a",
       "Target.SimplePunch.ERROR(DLL): 0x2=No such file or directory"},
      {"\"/nonexistent/folder/run\" -a",
       "Target.SimplePunch.ERROR(DLL): 0x2=No such file or directory"},
      {"sh -c 'echo unclosed", "Target.SimplePunch.ERROR(DLL): 0x16=Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    cw.world.WriteIni(std::string("[ShellExec]\nCommand=") + c.command + "\n");
    ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kShellExec));

    EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
              ports::SlotTable::WriteResult::kNotTaken);

    EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
    EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
    EXPECT_NE(cw.world.LogText().find(c.logged), std::string::npos);
    EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
    // The failed punch leaves both the handle and the kind of the slot unchanged.
    EXPECT_EQ(cw.slots.slot(kTarget).kind, ports::kind::kShellExec);
    cw.Disconnect(kTarget);
  }
}

}  // namespace
}  // namespace connectors
