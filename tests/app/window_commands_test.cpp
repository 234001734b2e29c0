// The keyboard commands, the entry box's editors, the window's place and the radio panel,
// run in the Application itself with a scripted window (no terminal, no second process).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/application.h"
#include "app/options.h"
#include "host/fake_clock.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "ui/scripted_window.h"

namespace {

using testing_support::PtyPair;
using testing_support::TempFolder;

constexpr int kCtrl = 2;

struct AppRig {
  explicit AppRig(const std::string& ini = "[Config]\n") {
    folder.Write("Zeb_Duvuv.ini", ini);
    options.headless = true;
    options.folder = folder.path();
  }
  // Starts the program, runs `steps` as the operator, then shuts it down.
  void Run(std::function<void(ui::WindowEvents&)> steps) {
    window.on_run = std::move(steps);
    app::Application application(clock, window, options);
    application.Run();
  }
  std::string Ini() const { return folder.Read("Zeb_Duvuv.ini"); }
  // The source connected to the station's line, what the program sent on connect drained.
  void ConnectStation(ui::WindowEvents& events, PtyPair& station) {
    events.ChooserChosen(0, station.slave_path());
    events.ConnectToggled(0, true);
    ASSERT_TRUE(window.slot(0).toggle_down);
    station.DrainMaster();
  }
  bool Shown(const std::string& text) const {
    for (const std::string& line : window.shown())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // A tick of the polling timer (the one running at less than a second).
  void FirePolling() {
    for (const auto& [id, timer] : window.timers())
      if (timer.interval_ms < 1000) {
        window.FireTimer(id);
        return;
      }
    ADD_FAILURE() << "no polling timer";
  }
  void FireWallclock() {
    for (const auto& [id, timer] : window.timers())
      if (timer.interval_ms == 1000) {
        window.FireTimer(id);
        return;
      }
    ADD_FAILURE() << "no wall-clock timer";
  }

  TempFolder folder;
  host::FakeClock clock;
  ui::ScriptedWindow window;
  app::Options options;
};

TEST(WindowCommands, CtrlDTwiceWritesBothValuesAndCtrlBBeeps) {
  AppRig rig("[Config]\nDebug=NO\n");
  rig.Run([&](ui::WindowEvents& events) {
    EXPECT_TRUE(events.KeyPressed('D', kCtrl));
    EXPECT_NE(rig.Ini().find("Debug=YES"), std::string::npos) << rig.Ini();
    EXPECT_TRUE(rig.Shown("Activated debug output"));
    EXPECT_TRUE(events.KeyPressed('D', kCtrl));
    EXPECT_NE(rig.Ini().find("Debug=NO"), std::string::npos) << rig.Ini();
    EXPECT_NE(rig.window.shown().back().find("Deactivated debug output"), std::string::npos);

    const std::size_t tones = rig.window.tones().size();
    events.KeyPressed('B', kCtrl);
    EXPECT_NE(rig.Ini().find("PunchBeep=YES"), std::string::npos) << rig.Ini();
    EXPECT_EQ(rig.window.tones().size(), tones + 1);  // switched on: one beep
    events.KeyPressed('B', kCtrl);
    EXPECT_NE(rig.Ini().find("PunchBeep=NO"), std::string::npos) << rig.Ini();
    EXPECT_EQ(rig.window.tones().size(), tones + 1);

    // Nothing happens while the entry box is shown, and keys without Ctrl are no commands.
    rig.window.entry_box_shown = true;
    EXPECT_FALSE(events.KeyPressed('D', kCtrl));
    rig.window.entry_box_shown = false;
    EXPECT_FALSE(events.KeyPressed('D', 0));
    EXPECT_NE(rig.Ini().find("Debug=NO"), std::string::npos);
  });
}

TEST(WindowCommands, CtrlCCopiesTheSelectionOrWarnsAndCtrlXClears) {
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    rig.window.SetClipboardText("kept");
    events.KeyPressed('C', kCtrl);
    EXPECT_EQ(rig.window.clipboard(), "kept");
    EXPECT_NE(rig.window.shown().back().find("There are no messages selected to copy!"),
              std::string::npos);

    ASSERT_NE(rig.window.messages(), nullptr);
    const auto& entries = rig.window.messages()->entries();
    const std::size_t count = entries.size();
    ASSERT_GE(count, 2u);
    // Two entries and one that is no longer there (the list moved on meanwhile).
    rig.window.selected_messages = {count - 2, count - 1, count + 5};
    const std::string expected = entries[count - 2].text + "\n" + entries[count - 1].text;
    events.KeyPressed('C', kCtrl);
    EXPECT_EQ(rig.window.clipboard(), expected);
    EXPECT_TRUE(rig.window.selected_messages.empty());  // deselected after the copy
    EXPECT_TRUE(rig.Shown("CopyClip: Copied 2 selected messages to clipboard"));

    events.KeyPressed('X', kCtrl);
    EXPECT_TRUE(rig.window.shown().empty());
  });
}

TEST(WindowCommands, CtrlWSetsTheTitleAtTheNextWallClockTickAndDashRestoresIt) {
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    const std::string own = rig.window.Title();
    rig.window.QueueInput("Arena finish");
    events.KeyPressed('W', kCtrl);
    EXPECT_NE(rig.window.input_prompts().back().find("(Use '-' to restore default title)"),
              std::string::npos);
    EXPECT_TRUE(rig.Shown("Custom window title set: Arena finish"));
    EXPECT_EQ(rig.window.Title(), own);  // not before the tick
    rig.FireWallclock();
    EXPECT_EQ(rig.window.Title(), "Arena finish");

    rig.window.QueueInput("");  // Cancel: nothing changes
    events.KeyPressed('W', kCtrl);
    rig.FireWallclock();
    EXPECT_EQ(rig.window.Title(), "Arena finish");

    rig.window.QueueInput("-");
    events.KeyPressed('W', kCtrl);
    rig.FireWallclock();
    EXPECT_EQ(rig.window.Title(), own);
  });
}

TEST(WindowCommands, ZoomKeysAlwaysOnTopMovesAndTargets) {
  AppRig rig("[Config]\nZoomUI=1 # =120%\nTargets=1\n");
  rig.window.screen = {1920, 1080, 1.0, 96};
  rig.Run([&](ui::WindowEvents& events) {
    ASSERT_EQ(rig.window.zooms.size(), 1u);  // the start-up step
    EXPECT_DOUBLE_EQ(rig.window.zooms[0], 1.2);
    events.KeyPressed('Z', kCtrl);
    events.KeyPressed(187, kCtrl);
    events.KeyPressed('0', kCtrl);
    EXPECT_EQ(rig.window.zooms, (std::vector<double>{1.2, 1.4, 1.6, 1.0}));

    events.KeyPressed('O', kCtrl);
    EXPECT_EQ(rig.window.always_on_top, true);
    EXPECT_TRUE(rig.Shown("Activated Always-On-Top mode"));
    events.KeyPressed('A', kCtrl);
    EXPECT_EQ(rig.window.always_on_top, false);

    events.KeyPressed(38, kCtrl | 1);
    EXPECT_EQ(rig.window.moves.back(), std::make_pair(0, -100));

    events.KeyPressed('4', kCtrl);
    EXPECT_TRUE(rig.window.slot(4).shown);
    EXPECT_FALSE(rig.window.slot(5).shown);
    events.KeyPressed('2', kCtrl);
    EXPECT_TRUE(rig.window.slot(2).shown);
    EXPECT_FALSE(rig.window.slot(3).shown);
  });
  EXPECT_NE(rig.Ini().find("ZoomUI=0 # =100%"), std::string::npos) << rig.Ini();
  EXPECT_NE(rig.Ini().find("Targets=2"), std::string::npos) << rig.Ini();
}

TEST(WindowCommands, PlacementIsRestoredAtStartAndStoredWhenChanged) {
  AppRig rig("[Config]\nFormTop=120\nFormLeft=80\nFormWidth=900\nFormHeight=700\n");
  rig.window.placement = ui::WindowPlacement{0, 0, 640, 480};
  rig.Run([&](ui::WindowEvents&) {
    ASSERT_EQ(rig.window.placements_set.size(), 1u);
    EXPECT_EQ(rig.window.placements_set[0], (ui::WindowPlacement{80, 120, 900, 700}));
    rig.window.placement = ui::WindowPlacement{200, 150, 1000, 700};  // the operator moved it
  });
  const std::string ini = rig.Ini();
  for (const char* line : {"FormTop=150", "FormLeft=200", "FormWidth=1000", "FormHeight=700"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

  // Nothing stored: the window stays where the desktop put it; a front end without a
  // window on a screen writes nothing.
  AppRig fresh;
  fresh.Run([](ui::WindowEvents&) {});
  EXPECT_TRUE(fresh.window.placements_set.empty());
  EXPECT_EQ(fresh.Ini().find("FormTop"), std::string::npos) << fresh.Ini();
  // A stored value that is no number is named, and no place is taken from the settings.
  AppRig broken("[Config]\nFormTop=abc\nFormLeft=80\n");
  broken.window.placement = ui::WindowPlacement{0, 0, 640, 480};
  broken.Run([](ui::WindowEvents&) {});
  EXPECT_TRUE(broken.window.placements_set.empty());
  EXPECT_TRUE(broken.Shown("FormMove: The setting FormTop=\"abc\" is no window position"));

  // Nor does it zoom or touch the zoom setting.
  EXPECT_TRUE(fresh.window.zooms.empty());
  EXPECT_EQ(fresh.Ini().find("ZoomUI"), std::string::npos) << fresh.Ini();
}

TEST(WindowCommands, EntryBoxEnterGoesToTheEditorThatOpenedIt) {
  PtyPair station;
  ASSERT_TRUE(station.ok());
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    // Without a connected source there is no SourceBuffer to edit.
    events.KeyPressed('Q', kCtrl);
    EXPECT_TRUE(rig.window.entry_boxes.empty());
    EXPECT_TRUE(rig.Shown("the SourceBuffer editor needs a connected source"));

    rig.ConnectStation(events, station);
    // The start of a frame waits in SourceBuffer for its rest.
    station.WriteMaster(std::string("\x02\xD3\x0D", 3));
    ::usleep(50000);

    events.KeyPressed('Q', kCtrl);
    ASSERT_EQ(rig.window.entry_boxes.size(), 1u);
    const ui::EntryBox& editor = rig.window.entry_boxes[0];
    EXPECT_FALSE(editor.is_hint);
    EXPECT_EQ(editor.text.rfind("You can edit the SourceBuffer data here.\r\n"
                                "Data format is hexadecimal with no prefix.\r\n",
                                0),
              0u)
        << editor.text;
    EXPECT_NE(editor.text.find("[3] 02 D3 0D"), std::string::npos) << editor.text;
    // A punch typed into the SourceBuffer editor is no hex: the buffer stays as it was.
    rig.window.entry_box_shown = false;
    events.EntryBoxEnter("#123456,31,10:07:03");
    EXPECT_TRUE(rig.window.dialogs().empty());
    EXPECT_TRUE(rig.Shown("Source.BufferEdit.ERROR: Not hexadecimal bytes"));

    // The editor's Enter replaces the shown bytes.
    events.KeyPressed('Q', kCtrl);
    rig.window.entry_box_shown = false;
    events.EntryBoxEnter(rig.window.entry_boxes.back().text + " 0A");
    EXPECT_TRUE(rig.Shown("SourceBuffer data insert!"));
    EXPECT_TRUE(rig.Shown("+ [4] 02 D3 0D 0A"));

    // Ctrl+M opens the manual entry with its hint; its Enter is a typed punch.
    events.KeyPressed('M', kCtrl);
    ASSERT_EQ(rig.window.entry_boxes.size(), 3u);
    EXPECT_TRUE(rig.window.entry_boxes.back().is_hint);
    EXPECT_EQ(rig.window.entry_boxes.back().text.rfind("You can enter a manual punch here.", 0),
              0u);
    rig.window.entry_box_shown = false;
    rig.window.QueueDialogAnswer(ui::DialogResult::kNo);
    events.EntryBoxEnter("#123456,31,10:07:03");
    ASSERT_EQ(rig.window.dialogs().size(), 1u);
    EXPECT_NE(rig.window.dialogs()[0].text.find("Confirm inserting a punch"), std::string::npos);
    rig.window.QueueDialogAnswer(ui::DialogResult::kYes);  // the close confirmation
  });
}

// Esc (or ":esc") closes the SourceBuffer editor without Enter: the next Enter is a typed line
// again and adds its bytes behind the waiting ones instead of putting them in their place.
TEST(WindowCommands, EntryBoxClosedWithoutEnterEndsTheEditor) {
  PtyPair station;
  ASSERT_TRUE(station.ok());
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    rig.ConnectStation(events, station);
    station.WriteMaster(std::string("\x02\xD3\x0D", 3));
    ::usleep(50000);

    events.KeyPressed('Q', kCtrl);
    ASSERT_EQ(rig.window.entry_boxes.size(), 1u);
    rig.window.entry_box_shown = false;
    events.EntryBoxCancelled();
    events.EntryBoxEnter("0A");
    EXPECT_TRUE(rig.Shown("+ [1] 0A"));
    events.KeyPressed('Q', kCtrl);
    ASSERT_EQ(rig.window.entry_boxes.size(), 2u);
    EXPECT_NE(rig.window.entry_boxes.back().text.find("[4] 02 D3 0D 0A"), std::string::npos)
        << rig.window.entry_boxes.back().text;

    // A cancel with no editor open changes nothing; the editor opened again still works.
    rig.window.entry_box_shown = false;
    events.EntryBoxEnter(rig.window.entry_boxes.back().text + " 03");
    EXPECT_TRUE(rig.Shown("+ [5] 02 D3 0D 0A 03"));
    events.EntryBoxCancelled();
    EXPECT_FALSE(rig.Shown("ERROR"));
    rig.window.QueueDialogAnswer(ui::DialogResult::kYes);  // the close confirmation
  });
}

TEST(WindowCommands, SourceBufferEditKeepsBytesThatArriveAndRefusesBytesAlreadyHandled) {
  PtyPair station;
  ASSERT_TRUE(station.ok());
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    rig.ConnectStation(events, station);
    // Enter on the editor as it was shown, over an empty SourceBuffer: it stays empty.
    events.KeyPressed('Q', kCtrl);
    ASSERT_NE(rig.window.entry_boxes.back().text.find("[0]"), std::string::npos);
    rig.window.entry_box_shown = false;
    events.EntryBoxEnter(rig.window.entry_boxes.back().text);
    EXPECT_FALSE(rig.Shown("Source.BufferEdit.ERROR"));
    EXPECT_TRUE(rig.Shown("+ [0]"));

    station.WriteMaster(std::string("\x02\xD3\x0D", 3));
    ::usleep(50000);
    events.KeyPressed('Q', kCtrl);
    rig.window.entry_box_shown = false;
    // The station goes on sending while the box is open: its bytes stay behind the edit.
    station.WriteMaster(std::string("\x0D", 1));
    ::usleep(50000);
    rig.FirePolling();
    events.EntryBoxEnter("02 D3");
    EXPECT_TRUE(rig.Shown("+ [2] 02 D3"));
    events.KeyPressed('Q', kCtrl);
    EXPECT_NE(rig.window.entry_boxes.back().text.find("[3] 02 D3 0D"), std::string::npos)
        << rig.window.entry_boxes.back().text;
    rig.window.entry_box_shown = false;

    // The waiting frame runs out of time while the box is open and is handed on as what it
    // is; putting the shown bytes back would hand them on a second time.
    rig.clock.Advance(5);
    rig.FirePolling();
    events.EntryBoxEnter(rig.window.entry_boxes.back().text);
    EXPECT_TRUE(rig.Shown("Source.BufferEdit.ERROR: The SourceBuffer was handled while it was "
                          "edited, nothing inserted!"));
    rig.window.QueueDialogAnswer(ui::DialogResult::kYes);  // the close confirmation
  });
}

TEST(WindowCommands, F5PingsAConnectedSourceAndShiftF5MakesComSiEPTinyMesh) {
  PtyPair station;
  ASSERT_TRUE(station.ok());
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    EXPECT_TRUE(events.KeyPressed(116, 0));  // no source: nothing to ping, nothing polls
    EXPECT_EQ(rig.window.timers().size(), 2u);  // the minute and wall-clock timers only
    EXPECT_FALSE(rig.Shown("Sending ping"));

    events.ChooserChosen(0, station.slave_path());
    events.ConnectToggled(0, true);
    ASSERT_TRUE(rig.Shown("Source.ComSiEP: Connected")) << "a serial path connects as ComSiEP";
    rig.FirePolling();
    station.DrainMaster();

    EXPECT_TRUE(events.KeyPressed(116, 0));
    rig.FirePolling();
    EXPECT_TRUE(rig.Shown("Source.Heartbeat: Sending ping..."));
    EXPECT_NE(station.DrainMaster().find('\x83'), std::string::npos);  // the system-value request
    EXPECT_FALSE(rig.Shown("Source: Set to TinyMesh mode"));

    EXPECT_TRUE(events.KeyPressed(116, 1));
    EXPECT_TRUE(rig.Shown("Source: Set to TinyMesh mode"));
    rig.FirePolling();
    EXPECT_NE(station.DrainMaster().find('\x83'), std::string::npos);
    rig.window.QueueDialogAnswer(ui::DialogResult::kYes);  // the close confirmation
  });
}

TEST(WindowCommands, RadioPanelGetsTheRegistryLinesWhenTheyChange) {
  AppRig rig;
  rig.Run([&](ui::WindowEvents&) {
    rig.FireWallclock();
    const std::size_t pushes = rig.window.radio_panels.size();
    ASSERT_GE(pushes, 1u);
    rig.FireWallclock();  // nothing changed
    EXPECT_EQ(rig.window.radio_panels.size(), pushes);
  });
}

TEST(WindowCommands, RadioPanelLineDeletedPingedAndCopiedAsTheListOfRadios) {
  AppRig rig;
  rig.Run([&](ui::WindowEvents& events) {
    rig.window.QueueDialogAnswer(ui::DialogResult::kYes);  // "Confirm inserting a punch"
    events.EntryBoxEnter("#123456,31,10:07:03");
    rig.FireWallclock();
    ASSERT_FALSE(rig.window.radio_panels.empty());
    const std::vector<ui::RadioPanelLine> lines = rig.window.radio_panels.back();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].key, "0");
    EXPECT_EQ(lines[1].key, "31");
    EXPECT_TRUE(lines[1].number_key);
    EXPECT_EQ(lines[1].colour, 0xCCFFCCu);
    EXPECT_NE(lines[1].tooltip.find("31"), std::string::npos);

    rig.window.focus = ui::FocusArea::kRadioPanel;
    events.KeyPressed('C', kCtrl);
    EXPECT_EQ(rig.window.clipboard().substr(0, 28), "  Nr. Function   | LastSeen\n");
    EXPECT_NE(rig.window.clipboard().find("\n  31 "), std::string::npos) << rig.window.clipboard();

    // No source: a ping says why nothing went out.
    events.RadioPanelActed(lines[1], ui::RadioPanelAction::kPing);
    EXPECT_TRUE(rig.Shown("Source.Ping: "));
    events.RadioPanelActed(lines[1], ui::RadioPanelAction::kDelete);
    ASSERT_EQ(rig.window.radio_panels.back().size(), 1u);
    EXPECT_EQ(rig.window.radio_panels.back()[0].key, "0");
  });
}

TEST(WindowCommands, ClickGuardAndScreenChange) {
  AppRig rig("[Config]\nDebug=YES\n");
  rig.Run([&](ui::WindowEvents& events) {
    EXPECT_TRUE(events.ClickAllowed(1, ui::GuardedButton::kResend));
    EXPECT_FALSE(events.ClickAllowed(1, ui::GuardedButton::kResend));
    rig.window.key_state = [](ui::Key key) { return key == ui::Key::kShift; };
    EXPECT_TRUE(events.ClickAllowed(1, ui::GuardedButton::kResend));
    rig.window.key_state = nullptr;
    rig.clock.Advance(1.5);
    EXPECT_TRUE(events.ClickAllowed(1, ui::GuardedButton::kResend));
    EXPECT_TRUE(events.ClickAllowed(0, ui::GuardedButton::kRequery));
    rig.clock.Advance(1.5);
    EXPECT_FALSE(events.ClickAllowed(0, ui::GuardedButton::kRequery));  // 2 s for requery

    EXPECT_TRUE(rig.Shown("DoubleClick protection triggered"));

    rig.window.screen = {1920, 1080, 1.25, 120};
    events.ScreenChanged();
    EXPECT_TRUE(rig.Shown("ZoomUI: DPI changed! Screen=1920x1080, WinPos=unknown"));
  });
}

}  // namespace
