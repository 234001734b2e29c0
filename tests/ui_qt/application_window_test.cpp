// The real application with the window, driven through its controls as an operator would.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/application.h"
#include "host/clock.h"
#include "support/temp_folder.h"
#include "ui/qt/qt_window.h"

namespace {

std::string ReadEnding(const std::string& folder, const std::string& ending) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  }
  return "";
}

TEST(ApplicationWindowTest, ConnectsAFileTargetThroughItsChooserSendsATestPunchAndCloses) {
  testing_support::TempFolder folder;
  // The settings file is named after the program: this test binary here.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  folder.Write(exe + ".ini", "[FILE]\nFilePath=punches.txt\n");
  app::Options options;
  options.folder = folder.path();
  host::SystemClock clock;
  ui::qt::QtWindow window;
  app::Application application(clock, window, options);

  QTimer::singleShot(100, [&] {
    ui::qt::SlotFrame* target = window.main_window()->slot(1);
    ASSERT_TRUE(target->isVisibleTo(window.main_window()));
    target->chooser()->lineEdit()->setText("FILE: Write punches to a file");
    QTest::mouseClick(target->toggle(), Qt::LeftButton);
    EXPECT_TRUE(target->toggle()->isChecked());
    EXPECT_EQ(target->toggle()->text(), "Disconnect");
    EXPECT_FALSE(target->chooser()->isEnabled());
    EXPECT_TRUE(target->status()->text().contains("ready")) << target->status()->text().toStdString();
    ASSERT_TRUE(target->test()->isEnabled());
    QTest::mouseClick(target->test(), Qt::LeftButton);
    // No source is connected: the close box closes without a question.
    window.main_window()->close();
  });
  // In case the close box failed; bound to the window so it cannot outlive this test.
  QTimer::singleShot(10000, window.main_window(), [&] { window.Close(); });
  EXPECT_EQ(application.Run(), 0);

  EXPECT_NE(ReadEnding(folder.path(), "punches.txt").find("ChipNr 1234 punched"), std::string::npos);
  const std::string log = ReadEnding(folder.path(), ".log");
  EXPECT_NE(log.find("Target.FILE: Connected to"), std::string::npos) << log;
  EXPECT_NE(log.find("Target: Punch sent!"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 6), "QUIT\r\n") << log;
}

// The ODBC target's outcomes come from its worker thread through an eventfd that the window
// watches: the status follows the database and the punch's result is logged.
TEST(ApplicationWindowTest, TheOdbcTargetsOutcomesArriveInTheWindow) {
  testing_support::TempFolder folder;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  folder.Write(exe + ".ini", "[ODBC]\nConnect=Driver=SQLite3;Database=" + folder.File("p.db") +
                                 "\nCommand1=CREATE TABLE IF NOT EXISTS p(chip INTEGER)\n"
                                 "Command2=INSERT INTO p VALUES(%ChipNr%)\n"
                                 "Command3=SELECT chip FROM p\n");
  app::Options options;
  options.folder = folder.path();
  host::SystemClock clock;
  ui::qt::QtWindow window;
  app::Application application(clock, window, options);

  QTimer::singleShot(100, [&] {
    ui::qt::SlotFrame* target = window.main_window()->slot(1);
    target->chooser()->lineEdit()->setText("ODBC: Execute SQL database commands");
    QTest::mouseClick(target->toggle(), Qt::LeftButton);
    auto status_has = [&](const char* text) {
      return QTest::qWaitFor([&] { return target->status()->text().contains(text); }, 10000);
    };
    EXPECT_TRUE(status_has("connected, ready")) << target->status()->text().toStdString();
    EXPECT_EQ(target->chooser()->lineEdit()->text().toStdString(), "ODBC: p.db");
    QTest::mouseClick(target->test(), Qt::LeftButton);
    EXPECT_TRUE(status_has("connected, active")) << target->status()->text().toStdString();
    window.main_window()->close();
  });
  QTimer::singleShot(20000, window.main_window(), [&] { window.Close(); });
  EXPECT_EQ(application.Run(), 0);

  const std::string log = ReadEnding(folder.path(), ".log");
  EXPECT_NE(log.find("Target: MultiResultsets are not supported"), std::string::npos) << log;
  EXPECT_NE(log.find("Target.OdbcRead: 1: 1234"), std::string::npos) << log;
}

}  // namespace
