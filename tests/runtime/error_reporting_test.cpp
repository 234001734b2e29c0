#include "runtime/error_reporting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_world.h"

namespace {

using runtime::colour::kError;
using testing_support::TestWorld;

class ErrorReportingTest : public ::testing::Test {
 protected:
  TestWorld world;
};

TEST_F(ErrorReportingTest, SystemErrorIsOneRedLineWithTheHostsText) {
  EXPECT_TRUE(world.errors.CheckError("Target.CreateFile", ENOENT));
  const auto& entry = world.log.messages().newest();
  EXPECT_EQ(entry.colour, kError);
  EXPECT_NE(entry.text.find("Target.CreateFile.ERROR(DLL): 0x2=No such file or directory"),
            std::string::npos)
      << entry.text;
  EXPECT_EQ(world.window.tones().size(), 1u);
}

TEST_F(ErrorReportingTest, ExternalNumberTakesPrecedenceAndGetsADescription) {
  int number = 10061;
  std::string message;
  EXPECT_TRUE(world.errors.CheckError("Target.SocketConnect", number, message, ENOENT));
  EXPECT_EQ(message, ".ERROR(Ext): 0x274D=Connection refused");

  number = 5;
  message = "caller's text\r\nsecond line";
  EXPECT_TRUE(world.errors.CheckError("X", number, message));
  EXPECT_NE(world.log.messages().newest().text.find("X.ERROR(Ext): 0x5=caller's text second line"),
            std::string::npos);
}

TEST_F(ErrorReportingTest, PendingRuntimeErrorComesLast) {
  int number = 0;
  std::string message;
  runtime::RuntimeError pending{13, "Zeb_Duvuv", "Type mismatch"};
  EXPECT_TRUE(world.errors.CheckError("Ctx", number, message, 0, &pending));
  EXPECT_EQ(message, ".ERROR(Int): 0xD=Type mismatch");
}

TEST_F(ErrorReportingTest, NoErrorLogsNothing) {
  int number = 0;
  std::string message;
  EXPECT_FALSE(world.errors.CheckError("Ctx", number, message));
  EXPECT_EQ(world.log.messages().size(), 0u);
  EXPECT_EQ(world.LogText(), "");
}

TEST_F(ErrorReportingTest, SystemErrorTextIsTrimmedAndUnknownCodesSaySo) {
  EXPECT_EQ(runtime::SystemErrorText(EACCES), "Permission denied");
  EXPECT_EQ(runtime::SystemErrorText(987654), "Unknown error!");
}

TEST_F(ErrorReportingTest, ReportPanicCopiesShowsAndLogsTheReport) {
  world.log.LogMessage("opens the log");
  std::string context = ".FormLoad.GetIni";
  bool skip = world.errors.ReportPanic(context, {1, "Zeb_Duvuv", "disk on fire"});
  EXPECT_TRUE(skip);  // unanswered: the dialog's time-out answer is OK
  ASSERT_EQ(world.window.dialogs().size(), 1u);
  const auto& dialog = world.window.dialogs()[0];
  EXPECT_EQ(dialog.timeout_seconds, 60);
  EXPECT_EQ(dialog.default_result, ui::DialogResult::kOk);
  EXPECT_EQ(dialog.buttons, ui::DialogButtons::kOkCancel);
  EXPECT_EQ(context.rfind("PANIC! An error occurred!\n1/0='Zeb_Duvuv.FormLoad.GetIni: disk on fire'", 0),
            0u)
      << context;
  EXPECT_NE(context.find(world.log.path()), std::string::npos);
  EXPECT_EQ(world.window.clipboard(), context);
  EXPECT_EQ(dialog.text.rfind(context + "\n\nTHANK YOU, and sorry for the inconvenience.", 0), 0u);
  EXPECT_NE(world.LogText().find("PANIC! An error occurred!"), std::string::npos);
  EXPECT_EQ(world.log.messages().newest().colour, kError);
}

TEST_F(ErrorReportingTest, ReportPanicCancelAbandons) {
  world.window.QueueDialogAnswer(ui::DialogResult::kCancel);
  std::string context = ".FormLoad.X";
  EXPECT_FALSE(world.errors.ReportPanic(context, {1, "Zeb_Duvuv", "boom"}));
}

}  // namespace
