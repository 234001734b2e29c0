// The keyboard commands through both front ends: one table of keys, pressed as Qt key events
// on the window of the real application and typed as ":key" lines into the console of the
// built program, each with what it must leave behind: the log line, the setting written,
// and what the front end shows (clipboard, window state, target frames, entry box).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "host/clock.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"
#include "ui/qt/qt_window.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::TempFolder;

// Target 1 connects to a FILE at start; Target2 remembers nothing. Debug on.
constexpr char kIni[] =
    "[Config]\nDebug=YES\nPunchBeep=NO\n"
    "[LastUsed]\nTarget=FILE: Write punches to a file\n"
    "[FILE]\nFilePath=punches.txt\n";

struct Moved {
  int dx;
  int dy;
};

struct KeyRow {
  const char* keys;  // the console's ":key" text
  int qt_key;
  Qt::KeyboardModifiers modifiers;
  const char* log = nullptr;      // a line the log gains
  const char* setting = nullptr;  // a line of the settings file afterwards ("Debug=NO")
  const char* answer = nullptr;   // typed into the input box the command asks with
  // What the window shows; the console shows what it can of it (target frames by
  // ":requery", the cleared list and the entry box as printed lines).
  int targets = -1;  // target frames shown afterwards
  std::optional<bool> on_top = std::nullopt;
  std::optional<Moved> moved = std::nullopt;
  const char* title = nullptr;  // the window title from the next clock tick
  bool clipboard_kept = false;
  bool cleared = false;
  bool entry_box = false;  // shown; then left (Esc, or an empty console line)
};

constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr auto kCtrlPad = Qt::ControlModifier | Qt::KeypadModifier;

// In order: each row starts from what the rows above left.
const KeyRow kRows[] = {
    {.keys = "ctrl+d", .qt_key = Qt::Key_D, .modifiers = kCtrl,
     .log = "Deactivated debug output", .setting = "Debug=NO"},
    {.keys = "Ctrl+D", .qt_key = Qt::Key_D, .modifiers = kCtrl,
     .log = "Activated debug output", .setting = "Debug=YES"},
    {.keys = "ctrl+b", .qt_key = Qt::Key_B, .modifiers = kCtrl,
     .log = "Activated punch beep", .setting = "PunchBeep=YES"},
    {.keys = "ctrl+b", .qt_key = Qt::Key_B, .modifiers = kCtrl,
     .log = "Deactivated punch beep", .setting = "PunchBeep=NO"},
    // The message list has the focus and nothing selected.
    {.keys = "ctrl+c", .qt_key = Qt::Key_C, .modifiers = kCtrl,
     .log = "There are no messages selected to copy!", .clipboard_kept = true},
    {.keys = "ctrl+3", .qt_key = Qt::Key_3, .modifiers = kCtrl, .targets = 3},
    {.keys = "ctrl+2", .qt_key = Qt::Key_2, .modifiers = kCtrl, .targets = 2},
    {.keys = "ctrl+t", .qt_key = Qt::Key_T, .modifiers = kCtrl,
     .log = "Target: Punch sent! (FILE, ChipNr="},
    {.keys = "shift+ctrl+t", .qt_key = Qt::Key_T, .modifiers = kCtrlShift,
     .log = "Target2: no port chosen, nothing to connect"},
    {.keys = "ctrl+shift+p", .qt_key = Qt::Key_P, .modifiers = kCtrlShift,
     .log = "Target2: only a ComSiBP or ComSiEP target switches its protocol"},
    // The console has no screen and starts without a zoom level: its first zoom key reads
    // the stored one; a reset is the same in both.
    {.keys = "ctrl+0", .qt_key = Qt::Key_0, .modifiers = kCtrl,
     .log = "ZoomUI: Set zoom-level to 100%", .setting = "ZoomUI=0 # =100%"},
    {.keys = "ctrl+z", .qt_key = Qt::Key_Z, .modifiers = kCtrl,
     .log = "ZoomUI: Set zoom-level to 120%", .setting = "ZoomUI=1 # =120%"},
    {.keys = "ctrl+numpad-minus", .qt_key = Qt::Key_Minus, .modifiers = kCtrlPad,
     .log = "ZoomUI: Set zoom-level to 100%", .setting = "ZoomUI=0 # =100%"},
    {.keys = "ctrl+plus", .qt_key = Qt::Key_Plus, .modifiers = kCtrl,
     .log = "ZoomUI: Set zoom-level to 120%", .setting = "ZoomUI=1 # =120%"},
    {.keys = "ctrl+minus", .qt_key = Qt::Key_Minus, .modifiers = kCtrl,
     .log = "ZoomUI: Set zoom-level to 100%", .setting = "ZoomUI=0 # =100%"},
    {.keys = "ctrl+numpad-plus", .qt_key = Qt::Key_Plus, .modifiers = kCtrlPad,
     .log = "ZoomUI: Set zoom-level to 120%", .setting = "ZoomUI=1 # =120%"},
    {.keys = "ctrl+shift+z", .qt_key = Qt::Key_Z, .modifiers = kCtrlShift,
     .log = "ZoomUI: Set zoom-level to 100%", .setting = "ZoomUI=0 # =100%"},
    {.keys = "ctrl+shift+z", .qt_key = Qt::Key_Z, .modifiers = kCtrlShift,
     .log = "ZoomUI: Minimum zoom-level reached!", .setting = "ZoomUI=0 # =100%"},
    {.keys = "ctrl+o", .qt_key = Qt::Key_O, .modifiers = kCtrl,
     .log = "Activated Always-On-Top mode", .on_top = true},
    {.keys = "ctrl+a", .qt_key = Qt::Key_A, .modifiers = kCtrl,
     .log = "Deactivated Always-On-Top mode", .on_top = false},
    // Up and down only: the window is as wide as the test's screen.
    {.keys = "ctrl+down", .qt_key = Qt::Key_Down, .modifiers = kCtrl, .moved = Moved{0, 10}},
    {.keys = "ctrl+shift+up", .qt_key = Qt::Key_Up, .modifiers = kCtrlShift, .moved = Moved{0, -100}},
    {.keys = "ctrl+r", .qt_key = Qt::Key_R, .modifiers = kCtrl,
     .log = "ComPorts: Enumerating ports..."},
    {.keys = "ctrl+w", .qt_key = Qt::Key_W, .modifiers = kCtrl,
     .log = "Custom window title set: Arena", .answer = "Arena", .title = "Arena"},
    // No source connected: the SourceBuffer editor says what it needs.
    {.keys = "ctrl+q", .qt_key = Qt::Key_Q, .modifiers = kCtrl,
     .log = "Source.BufferEdit: the SourceBuffer editor needs a connected source"},
    {.keys = "ctrl+m", .qt_key = Qt::Key_M, .modifiers = kCtrl, .entry_box = true},
    {.keys = "ctrl+x", .qt_key = Qt::Key_X, .modifiers = kCtrl, .cleared = true},
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadEnding(const std::string& folder, const std::string& ending) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return ReadFile(entry.path());
  }
  return "";
}

// The settings file holds `line` (the program writes it after logging the change: waits a
// little for it).
bool SettingWritten(const std::filesystem::path& ini, const std::string& line) {
  for (int i = 0; i < 40; ++i) {
    if (("\n" + ReadFile(ini)).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(KeyCommandsTable, QtKeyEventsOnTheWindowOfTheApplication) {
  TempFolder folder;
  // The settings file is named after the program: this test binary here.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::filesystem::path ini = std::filesystem::path(folder.path()) / (exe + ".ini");
  folder.Write(exe + ".ini", kIni);
  app::Options options;
  options.folder = folder.path();
  host::SystemClock clock;
  ui::qt::QtWindow window;
  app::Application application(clock, window, options);

  QTimer::singleShot(300, [&] {
    ui::qt::MainWindow* main = window.main_window();
    // Room to move up and down on the screen.
    window.SetPlacement({0, 150, 400, 300});
    main->messages()->setFocus();
    QGuiApplication::clipboard()->setText("kept");
    for (const KeyRow& row : kRows) {
      SCOPED_TRACE(row.keys);
      const std::string log_before = ReadEnding(folder.path(), ".log");
      const QPoint place = main->pos();
      // Following the newest entry selects it: nothing is selected for this row.
      if (row.clipboard_kept) main->messages()->clearSelection();
      if (row.answer != nullptr) {
        QTimer::singleShot(100, [&row] {
          auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
          ASSERT_NE(box, nullptr);
          box->setTextValue(row.answer);
          box->accept();
        });
      }
      QTest::keyClick(main->messages(), static_cast<Qt::Key>(row.qt_key), row.modifiers);
      QCoreApplication::processEvents();
      if (row.log != nullptr) {
        const std::string gained = ReadEnding(folder.path(), ".log").substr(log_before.size());
        EXPECT_NE(gained.find(row.log), std::string::npos) << gained;
      }
      if (row.setting != nullptr) {
        EXPECT_TRUE(SettingWritten(ini, row.setting)) << ReadFile(ini);
      }
      if (row.targets >= 0) {
        for (int slot = 1; slot <= 9; ++slot)
          EXPECT_EQ(main->slot(slot)->isVisibleTo(main), slot <= row.targets) << slot;
      }
      if (row.on_top) {
        EXPECT_EQ(main->windowFlags().testFlag(Qt::WindowStaysOnTopHint), *row.on_top);
      }
      if (row.moved) {
        EXPECT_EQ(main->pos() - place, QPoint(row.moved->dx, row.moved->dy));
      }
      if (row.title != nullptr) {
        QTest::qWait(1300);  // the title changes at the clock's next tick
        EXPECT_EQ(main->windowTitle().toStdString(), row.title);
      }
      if (row.clipboard_kept) {
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
      }
      if (row.cleared) {
        EXPECT_LE(main->messages()->model()->rowCount(), 1);
      }
      if (row.entry_box) {
        EXPECT_TRUE(window.EntryBoxShown());
        QTest::keyClick(main->entry_box(), Qt::Key_Escape);
        EXPECT_FALSE(window.EntryBoxShown());
        main->messages()->setFocus();
      }
    }
    // No source is connected: the close box closes without a question.
    main->close();
  });
  QTimer::singleShot(30000, window.main_window(), [&] { window.Close(); });
  EXPECT_EQ(application.Run(), 0);
}

// The console shows the target frames as ":requery" lists their choosers.
int ShownTargets(ProgramDriver& program) {
  program.SendLine(":requery");
  program.SendLine(":help");  // its first line marks the end of the list
  EXPECT_TRUE(program.WaitFor(":quit  ")) << program.output();
  const std::string& out = program.output();
  const std::size_t start = out.rfind("~ Source chooser:");
  int shown = 0;
  for (int slot = 1; slot <= 9; ++slot) {
    const std::string name = slot == 1 ? "Target" : "Target" + std::to_string(slot);
    if (out.find("~ " + name + " chooser:", start) != std::string::npos) shown = slot;
  }
  return shown;
}

TEST(KeyCommandsTable, ConsoleKeyLinesOfTheBuiltProgram) {
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", kIni);
  const std::filesystem::path ini = std::filesystem::path(folder.path()) / "Zeb_Duvuv.ini";
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(program.WaitFor("READY")) << program.output();
  for (const KeyRow& row : kRows) {
    SCOPED_TRACE(row.keys);
    program.SendLine(std::string(":key ") + row.keys);
    if (row.answer != nullptr) {
      ASSERT_TRUE(program.WaitFor("Please enter the desired custom window title."))
          << program.output();
      program.SendLine(row.answer);
    }
    if (row.log != nullptr) {
      EXPECT_TRUE(program.WaitFor(row.log)) << program.output();
    }
    if (row.setting != nullptr) {
      EXPECT_TRUE(SettingWritten(ini, row.setting)) << ReadFile(ini);
    }
    if (row.targets >= 0) {
      EXPECT_EQ(ShownTargets(program), row.targets);
    }
    if (row.cleared) {
      EXPECT_TRUE(program.WaitFor("~ Message list cleared")) << program.output();
    }
    if (row.entry_box) {
      ASSERT_TRUE(program.WaitFor("=== Entry box ===\nYou can enter a manual punch here."))
          << program.output();
      program.SendLine("");  // the hint as shown: nothing entered
    }
  }
  // Every key was a command: none said it did nothing.
  program.SendLine(":quit");  // no source connected: no question
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
  EXPECT_EQ(program.output().find("Console: key:"), std::string::npos) << program.output();
}

}  // namespace
