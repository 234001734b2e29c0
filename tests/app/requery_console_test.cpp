// ":requery" in the built program: the serial ports of this machine (none needed), the
// remembered entries and the kinds, as each shown slot's chooser lists them.
#include <gtest/gtest.h>

#include <string>

#include "host/clock.h"
#include "host/date.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

TEST(RequeryConsoleTest, RequeryListsEachShownSlotsChooser) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               "[Config]\nTargets=2\n"
               "[LastUsed]\n"
               "Source=/dev/zeb-no-such-port\n"
               "Target=FILE: Write punches to a file\n"
               "Target2=TcpIp: 127.0.0.1:1\n"
               "Target3=SIRAPv1: somewhere:10001\n"
               "[FILE]\nFilePath=punches.txt\n");
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  program.SendLine(":requery");
  ASSERT_TRUE(program.WaitFor("ComPorts: Done populating port controls")) << program.output();
  ASSERT_TRUE(program.WaitFor("~ Target2 chooser:\n")) << program.output();
  program.SendLine(":disconnect 1");
  ASSERT_TRUE(program.WaitFor("Target.FILE: Disconnected")) << program.output();
  program.SendLine(":disconnect 2");
  program.SendLine(":quit");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();

  const std::string out = program.output();
  const std::size_t source = out.find("~ Source chooser:\n");
  const std::size_t target = out.find("~ Target chooser:\n");
  const std::size_t target2 = out.find("~ Target2 chooser:\n");
  ASSERT_NE(source, std::string::npos) << out;
  ASSERT_LT(source, target);
  ASSERT_LT(target, target2);
  const std::string source_list = out.substr(source, target - source);
  const std::string target_list = out.substr(target, target2 - target);
  const std::string target2_list = out.substr(target2, out.find("\n~", target2 + 1) - target2);
  // The remembered source port is gone (it never existed) and still offered, selected.
  EXPECT_NE(source_list.find("  * /dev/zeb-no-such-port\n"), std::string::npos) << source_list;
  EXPECT_NE(source_list.find("    TcpIp: Server to receive TCP/IP punches\n"), std::string::npos);
  EXPECT_EQ(source_list.find("FILE:"), std::string::npos);
  // The connected FILE target keeps its entry, selected.
  EXPECT_NE(target_list.find("  * FILE: "), std::string::npos) << target_list;
  EXPECT_NE(target_list.find("    SIRAPv1: Client for OE/OS2003, OLA, MeOS\n"), std::string::npos);
  EXPECT_EQ(target_list.find("ShellExec"), std::string::npos);  // no [ShellExec] section
  // A remembered address replaces its kind's label.
  EXPECT_NE(target2_list.find("  * TcpIp: "), std::string::npos) << target2_list;
  EXPECT_EQ(target2_list.find("TcpIp: Send punches over a TCP/IP socket"), std::string::npos);
  // The hidden third target is not printed; its chooser is filled all the same.
  EXPECT_EQ(out.find("~ Target3 chooser:"), std::string::npos);

  host::SystemClock clock;
  const std::string log = folder.Read(host::FormatYmd(clock.Now()) + " Zeb_Duvuv.log");
  EXPECT_NE(log.find("ComPorts: Enumerating ports..."), std::string::npos);
  EXPECT_EQ(log.find("ComPorts.Enum.WARNING"), std::string::npos) << log;
}

}  // namespace
