// The ODBC target in the running program: offered, connected from the settings file, and a
// database that cannot be reached gives the slot up without holding the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

TEST(OdbcWireTest, AnUnreachableDatabaseGivesTheSlotUpAndTheProgramGoesOn) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               "[Config]\nDebug=YES\nTargets=1\n"
               "[LastUsed]\nTarget=ODBC: Execute SQL database commands\n"
               "[ODBC]\nConnect=Driver={No Such Driver};Database=%AppPath%/p.db;PWD=secret\n"
               "Command=INSERT INTO p VALUES(%ChipNr%)\n");
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  const std::string app_path = folder.path().substr(0, folder.path().find_last_not_of('/') + 1);
  for (const std::string& line :
       {"Target.OdbcConnect: Driver={No Such Driver};Database=" + app_path + "/p.db;PWD=***",
        std::string("Target: Read 1 command to be executed:"),
        std::string("Target.ODBC: Connected to 'ODBC: p.db'"),
        std::string("Target.OdbcOpen.ERROR(Ext): "),
        std::string("Target.ERROR: Unable to initialise port 'ODBC: Execute SQL database "
                    "commands'!")}) {
    ASSERT_TRUE(program.WaitFor(line, 15000)) << line << "\n" << program.output();
  }
  EXPECT_EQ(program.output().find("secret"), std::string::npos);
  program.SendLine(":quit");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
}

}  // namespace
