// The gateway maintenance keys (Ctrl+Shift+Alt+F and G) against the simulated TinyMesh
// gateway on a pseudo-terminal: the program runs in this process with a scripted window and
// the real clock; the test fires its polling timer and presses the keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/options.h"
#include "host/clock.h"
#include "runtime/hex.h"
#include "si/si_frame.h"
#include "support/program_driver.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "ui/scripted_window.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::TempFolder;

constexpr int kCtrlShiftAlt = 7;

struct GatewaySim {
  explicit GatewaySim(std::vector<std::string> extra = {}) : driver(ZEB_STATION_SIM, Args(extra)) {
    path = testing_support::StationPtyPath(driver);
  }
  static std::vector<std::string> Args(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--gateway", "tinymesh", "--radios", "75.4.1.23:code=41",
                                     "--stay"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  ProgramDriver driver;
  std::string path;
};

struct GatewayMaintenanceWire : ::testing::Test {
  void Run(const std::string& path, std::function<void(ui::WindowEvents&)> steps) {
    folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + path +
                                      "\nTarget=FILE: Write punches to a file\n"
                                      "[FILE]\nFilePath=punches.txt\n"
                                      "Output=%ChipNr%;%CodeNr%%NewLine%\n"
                                      "[Config]\nDebug=YES\n");
    options.headless = true;
    options.folder = folder.path();
    window.on_run = [&](ui::WindowEvents& events) {
      steps(events);
      window.QueueDialogAnswer(ui::DialogResult::kYes);  // the close confirmation
    };
    app::Application application(clock, window, options);
    application.Run();
  }
  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : window.shown())
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }
  bool Shown(const std::string& text) const { return Count(text) > 0; }
  void Poll() {
    int polling = 0;
    for (const auto& [id, timer] : window.timers())
      if (timer.interval_ms == 75) polling = id;
    if (polling != 0) window.FireTimer(polling);
  }
  // Polls the source until `done`; false after `timeout_ms`.
  bool PollUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      Poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool PollUntilShown(const std::string& text, int timeout_ms = 10000) {
    return PollUntil([&] { return Shown(text); }, timeout_ms);
  }
  bool PollUntilSimLogs(GatewaySim& sim, const std::string& text, int timeout_ms = 10000) {
    return PollUntil([&] { return sim.driver.WaitFor(text, 5); }, timeout_ms);
  }
  // The running timer with this interval (0: none).
  // The first timer with this interval started after timer `after` (the minute timer may
  // also run with 60000 ms, so a timer is looked for among those started later).
  int TimerOf(int interval_ms, int after = 0) const {
    for (const auto& [id, timer] : window.timers())
      if (id > after && timer.interval_ms == interval_ms) return id;
    return 0;
  }
  int LastTimer() const { return window.timers().empty() ? 0 : window.timers().rbegin()->first; }
  std::string Messages() const {
    std::string text;
    for (const std::string& line : window.shown()) text += line + "\n";
    return text;
  }
  // Connected, and the gateway known with its temperature (its configuration was asked for).
  void AwaitGateway(GatewaySim& sim) {
    ASSERT_TRUE(Shown("Source.ComSiEP: Connected to '" + sim.path + "'")) << Messages();
    ASSERT_TRUE(PollUntilSimLogs(sim, "command 0x11 (configuration memory) for gateway 75.4.0.1"))
        << sim.driver.output() << Messages();
    ASSERT_TRUE(PollUntilShown("Event=GetConfigMemory")) << Messages();
  }
  // The operator's Yes to Ctrl+Shift+Alt+G: the gateway is in transparent mode.
  void ToTransparent(GatewaySim& sim, ui::WindowEvents& events) {
    window.QueueDialogAnswer(ui::DialogResult::kYes);
    events.KeyPressed('G', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("output mode transparent")) << sim.driver.output() << Messages();
  }
  void Punch(GatewaySim& sim, int chip) {
    sim.driver.SendLine(fmt::format("radio-punch 75.4.1.23 {}", chip));
  }
  bool Delivered(int chip, int timeout_ms = 10000) {
    return PollUntilShown(fmt::format("Target: Punch sent! (FILE, ChipNr={}", chip), timeout_ms);
  }
  // The entry box's text as the operator leaves it with `answer` in place of the default.
  std::string Answered(const std::string& answer) {
    std::string text = window.entry_boxes.back().text;
    text.replace(text.rfind("0 °C"), std::string::npos, answer);
    window.entry_box_shown = false;
    return text;
  }

  TempFolder folder;
  host::SystemClock clock;
  ui::ScriptedWindow window;
  app::Options options;
};

// Transparent mode and back with the bytes the gateway receives; punches arrive in both
// modes, also one that comes while the program waits for the prompt.
TEST_F(GatewayMaintenanceWire, TransparentModeAndBackDeliversPunchesInBothModes) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);
    Punch(sim, 600001);
    ASSERT_TRUE(Delivered(600001)) << Messages();

    // The question first; its default (and time-out) answer is No.
    EXPECT_TRUE(events.KeyPressed('G', kCtrlShiftAlt));
    ASSERT_EQ(window.dialogs().size(), 1u);
    const ui::Dialog& question = window.dialogs()[0];
    EXPECT_EQ(question.text,
              "WARNING: This will reconfigure the Gateway to Transparent mode!\n\n"
              "As this can not be easily undone, please do this only with explicit permission!\n\n"
              "Do you really wish to reconfigure the Gateway?");
    EXPECT_EQ(question.buttons, ui::DialogButtons::kYesNo);
    EXPECT_EQ(question.icon, ui::DialogIcon::kError);
    EXPECT_EQ(question.default_result, ui::DialogResult::kNo);
    EXPECT_EQ(question.timeout_seconds, 10);
    EXPECT_FALSE(Shown("Reconfiguring Gateway to Transparent mode"));
    EXPECT_FALSE(sim.driver.WaitFor("configuration for gateway", 300));

    window.QueueDialogAnswer(ui::DialogResult::kYes);
    events.KeyPressed('G', kCtrlShiftAlt);
    EXPECT_TRUE(Shown("Source.TinyMesh: Reconfiguring Gateway to Transparent mode..."));
    ASSERT_TRUE(sim.driver.WaitFor(
        "packet [40] 28 00 00 00 00 03 03 03 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00: configuration for gateway 75.4.0.1: 1 "
        "(3,1); output mode transparent"))
        << sim.driver.output();
    // The ping that follows goes out as a plain frame, and so do the punches.
    ASSERT_TRUE(PollUntilSimLogs(sim, "transparent [9] FF 02 83 02 00 35")) << sim.driver.output();
    Punch(sim, 600002);
    ASSERT_TRUE(Delivered(600002)) << Messages();
    ASSERT_TRUE(sim.driver.WaitFor("radio=75.4.1.23 transparent")) << sim.driver.output();

    // Back to packet mode: the operator pulls the CONFIG pin a second after the key; a punch
    // comes in the meantime.
    std::thread operator_at_gateway([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      Punch(sim, 600003);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      sim.driver.SendLine("config-pin");
    });
    events.KeyPressed('G', kCtrlShiftAlt);
    operator_at_gateway.join();
    EXPECT_TRUE(Shown("Source.TinyMesh: Waiting for Config-prompt within 30 seconds... (Press "
                      "[ESC] to abort)"));
    EXPECT_TRUE(Shown("Source.TinyMesh: Reconfiguring Gateway to Packet mode..."));
    EXPECT_FALSE(Shown("timed out or aborted"));
    for (const char* line : {"CONFIG pin: configuration mode, prompt shown", "RECV [1] 4D",
                             "RECV [3] 03 00 FF",
                             "config [4] 4D 03 00 FF: M, memory (3,0); output mode packet",
                             "RECV [1] 58", "config [1] 58: X, configuration mode left (packet mode)"})
      EXPECT_TRUE(sim.driver.WaitFor(line)) << line << "\n" << sim.driver.output();

    // The punch that came during the wait, and punches as packets again.
    ASSERT_TRUE(Delivered(600003)) << Messages();
    Punch(sim, 600004);
    ASSERT_TRUE(Delivered(600004)) << Messages();
    EXPECT_TRUE(window.IsTimerRunning(window.timers().begin()->first));
  });
  const std::string file = folder.Read("punches.txt");
  for (int chip = 600001; chip <= 600004; ++chip)
    EXPECT_EQ(CountOf(file, fmt::format("{};41", chip)), 1u) << chip << "\n" << file;
}

// The calibration: the gateway's reply, the question with its temperature, the value written
// and the follow-up 0x11; a punch held by the gateway meanwhile arrives afterwards. Garbage and
// no answer change nothing and still take the gateway out of configuration mode.
TEST_F(GatewayMaintenanceWire, CalibrationWritesTheValueAndEveryWayOutSendsX) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);

    EXPECT_TRUE(events.KeyPressed('F', kCtrlShiftAlt));
    EXPECT_TRUE(sim.driver.WaitFor(
        "packet [10] 0A 00 00 00 00 00 03 05 00 00: command 0x05: configuration mode, prompt "
        "shown"))
        << sim.driver.output();
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 72: r, calibration 0x80 read"))
        << sim.driver.output();
    ASSERT_EQ(window.entry_boxes.size(), 1u) << Messages();
    const std::string box = window.entry_boxes[0].text;
    EXPECT_NE(box.find("Current calibration: 128=0x80 (+/-0.00 °C), Temperature=23 °C\r\n"),
              std::string::npos)
        << box;
    EXPECT_EQ(box.substr(box.size() - 7), "\r\n0 °C") << box;
    EXPECT_TRUE(Shown("Source.TinyMesh Temperature calibration..."));

    // A second gateway command meanwhile (the console has no box that keeps keys away) is
    // refused with a line saying why.
    window.entry_box_shown = false;
    events.KeyPressed('G', kCtrlShiftAlt);
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: Another reconfiguration of the Gateway is in "
                      "progress - nothing done"));
    EXPECT_TRUE(window.dialogs().empty());
    // While the operator thinks, the gateway holds its radios' punches.
    Punch(sim, 600001);
    ASSERT_TRUE(sim.driver.WaitFor("hold punch chip=600001")) << sim.driver.output();
    events.EntryBoxEnter(Answered("1.5"));
    EXPECT_TRUE(Shown("Input: 1.5, new calibration value: 134=0x86"));
    EXPECT_TRUE(Shown("Source.TinyMesh: Reconfiguring Gateway Temperature calibration..."));
    for (const char* line : {"RECV [2] 48 57", "RECV [3] 86 00 FF",
                             "config [5] 48 57 86 00 FF: HW, calibration 0x86 written",
                             "config [1] 58: X, configuration mode left",
                             "command 0x11 (configuration memory) for gateway 75.4.0.1, "
                             "calibration 0x86"})
      EXPECT_TRUE(sim.driver.WaitFor(line)) << line << "\n" << sim.driver.output();
    ASSERT_TRUE(Delivered(600001)) << Messages();

    // Garbage: nothing written, "X" and 0x11 all the same.
    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("config [1] 72: r, calibration 0x86 read"))
        << sim.driver.output();
    EXPECT_NE(window.entry_boxes.back().text.find("134=0x86 (+   1.50 °C)"), std::string::npos);
    events.EntryBoxEnter(Answered("0xZZ"));
    EXPECT_TRUE(Shown("\"0xZZ\" is not a number - calibration not changed"));
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left"));
    EXPECT_TRUE(sim.driver.WaitFor("command 0x11 (configuration memory) for gateway 75.4.0.1, "
                                   "calibration 0x86"))
        << sim.driver.output();

    // No answer: the time limit ends it the same way; a later Enter is a typed punch again.
    int before = LastTimer();
    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("config [1] 72: r")) << sim.driver.output() << Messages();
    int answer_timer = TimerOf(60000, before);
    ASSERT_TRUE(window.FireTimer(answer_timer));
    EXPECT_FALSE(window.IsTimerRunning(answer_timer));
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: No answer to the temperature calibration within "
                      "60 seconds - nothing changed"));
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left"));
    EXPECT_FALSE(sim.driver.WaitFor("HW", 300)) << sim.driver.output();
    // The box still shows the closed question: Enter in it writes nothing and says so.
    events.EntryBoxEnter(Answered("2"));
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: The temperature calibration was already closed "
                      "- nothing written"));
    EXPECT_FALSE(sim.driver.WaitFor("HW", 300)) << sim.driver.output();
    Punch(sim, 600002);
    ASSERT_TRUE(Delivered(600002)) << Messages();

    // Esc in the window closes the box without Enter: cancelled at once, the same way.
    ASSERT_TRUE(PollUntilShown("Event=GetConfigMemory")) << Messages();
    const std::size_t commands_11 = CountOf(sim.driver.output(), "command 0x11");
    before = LastTimer();
    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("config [1] 72: r")) << sim.driver.output();
    answer_timer = TimerOf(60000, before);
    const int box_watch = TimerOf(250, before);
    window.entry_box_shown = false;
    events.EntryBoxCancelled();
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: Temperature calibration cancelled - nothing "
                      "changed"));
    EXPECT_FALSE(window.IsTimerRunning(answer_timer));
    EXPECT_FALSE(window.IsTimerRunning(box_watch));
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left"));
    EXPECT_TRUE(PollUntil([&] { return CountOf(sim.driver.output(), "command 0x11") > commands_11; }))
        << sim.driver.output();
    // The next Enter is a typed punch again, not an answer to a closed question.
    const std::size_t dialogs = window.dialogs().size();
    window.QueueDialogAnswer(ui::DialogResult::kNo);
    events.EntryBoxEnter("#600003,41,10:07:03");
    ASSERT_EQ(window.dialogs().size(), dialogs + 1);
    EXPECT_NE(window.dialogs().back().text.find("Confirm inserting a punch"), std::string::npos);
    EXPECT_EQ(Count("The temperature calibration was already closed"), 1u);  // the time-out's
  });
  const std::string file = folder.Read("punches.txt");
  EXPECT_EQ(file, "600001;41\r\n600002;41\r\n");
}

// Punches the gateway held in configuration mode follow "X" in the same read as its last
// prompt; a chip number with a byte 0x3E (599870 is 09 27 3E) puts a ">" inside them, which
// must not be taken for that prompt. Both ways through configuration mode: the calibration
// and the return to packet mode.
TEST_F(GatewayMaintenanceWire, HeldPunchesWithAByte3EArriveWholeAfterX) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);
    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("config [1] 72: r, calibration 0x80 read")) << sim.driver.output();
    Punch(sim, 599870);
    ASSERT_TRUE(sim.driver.WaitFor("hold punch chip=599870")) << sim.driver.output();
    events.EntryBoxEnter(Answered("1"));
    ASSERT_TRUE(sim.driver.WaitFor("config [5] 48 57 84 00 FF: HW, calibration 0x84 written"))
        << sim.driver.output();
    ASSERT_TRUE(Delivered(599870)) << Messages();

    ToTransparent(sim, events);
    std::thread operator_at_gateway([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sim.driver.SendLine("config-pin");
      Punch(sim, 600126);  // 09 28 3E
    });
    events.KeyPressed('G', kCtrlShiftAlt);
    operator_at_gateway.join();
    EXPECT_TRUE(Shown("Source.TinyMesh: Reconfiguring Gateway to Packet mode...")) << Messages();
    ASSERT_TRUE(Delivered(600126)) << Messages();
  });
  const std::string file = folder.Read("punches.txt");
  EXPECT_EQ(file, "599870;41\r\n600126;41\r\n");
}

// The gateway unplugged while the program waits for its prompt: the punch it delivered
// meanwhile was read and held; it is not dropped without a word but kept, with a line saying
// so, for when the source is connected again.
TEST_F(GatewayMaintenanceWire, PunchReadDuringThePromptWaitIsKeptWhenTheGatewayGoes) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);
    ToTransparent(sim, events);
    std::thread unplug([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      Punch(sim, 599872);
      sim.driver.WaitFor("chip=599872", 2000);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      sim.driver.Signal(SIGKILL);
    });
    events.KeyPressed('G', kCtrlShiftAlt);
    unplug.join();
    EXPECT_TRUE(Shown("Source.TinyMesh: Wait for Config-prompt timed out or aborted")) << Messages();
    // The punch of chip 599872 (09 27 40) among the bytes kept.
    const std::string messages = Messages();
    const std::size_t kept = messages.find(
        "Source.TinyMesh.WARNING: The source was disconnected during the wait - the bytes read "
        "meanwhile are kept for when it is connected again: [");
    ASSERT_NE(kept, std::string::npos) << messages;
    EXPECT_NE(messages.find("02 D3 0D 80 29 00 09 27 40", kept), std::string::npos) << messages;
  });
}

// The source disconnected while the calibration question is open: the question ends there
// without a byte written, and neither its time limit nor a late Enter reaches the device
// connected afterwards.
TEST_F(GatewayMaintenanceWire, DisconnectEndsTheWaitingCalibrationWithoutWriting) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  testing_support::PtyPair other;
  ASSERT_TRUE(other.ok());
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);
    const int before = LastTimer();
    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("config [1] 72: r")) << sim.driver.output();
    const int answer_timer = TimerOf(60000, before);
    ASSERT_NE(answer_timer, 0);

    events.ConnectToggled(0, false);
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: The source was disconnected - temperature "
                      "calibration ended, nothing written"))
        << Messages();
    EXPECT_FALSE(window.IsTimerRunning(answer_timer));
    EXPECT_FALSE(Shown("Temperature calibration cancelled"));

    // Another device on the source port: the late answer writes nothing to it.
    events.ChooserChosen(0, other.slave_path());
    events.ConnectToggled(0, true);
    ASSERT_TRUE(window.slot(0).toggle_down) << Messages();
    ::usleep(100000);
    other.DrainMaster();
    events.EntryBoxEnter(Answered("2"));
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: The temperature calibration was already closed "
                      "- nothing written"));
    ::usleep(300000);
    EXPECT_EQ(other.DrainMaster(), "");
    EXPECT_FALSE(sim.driver.WaitFor("config [1] 58", 300)) << sim.driver.output();
    EXPECT_FALSE(sim.driver.WaitFor("HW", 10)) << sim.driver.output();

    // The gateway commands are free again: the mode change starts (and Esc ends it).
    window.key_state = [](ui::Key key) { return key == ui::Key::kEscape; };
    EXPECT_TRUE(events.KeyPressed('G', kCtrlShiftAlt));
    window.key_state = nullptr;
    EXPECT_TRUE(Shown("Source.TinyMesh: Waiting for Config-prompt")) << Messages();
    EXPECT_FALSE(Shown("Another reconfiguration of the Gateway is in progress"));
  });
}

// A gateway that never shows its prompt: the calibration gives up at once, the mode change
// when the operator presses Esc; each time "X" goes out with a clear line, and the punches the
// gateway held meanwhile arrive.
TEST_F(GatewayMaintenanceWire, GatewayWithoutPromptIsTakenOutOfConfigurationMode) {
  GatewaySim sim({"--no-prompt"});
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);

    events.KeyPressed('F', kCtrlShiftAlt);
    ASSERT_TRUE(sim.driver.WaitFor("command 0x05: configuration mode, prompt not shown"))
        << sim.driver.output();
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: No calibration reply from the Gateway (0 bytes) "
                      "- nothing changed"))
        << Messages();
    EXPECT_TRUE(window.entry_boxes.empty());
    Punch(sim, 600001);
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left"))
        << sim.driver.output();
    ASSERT_TRUE(Delivered(600001)) << Messages();

    // Transparent mode, then back: the CONFIG pin gives no prompt; Esc after a second.
    ToTransparent(sim, events);
    sim.driver.SendLine("config-pin");
    ASSERT_TRUE(sim.driver.WaitFor("CONFIG pin: configuration mode, prompt not shown"));
    Punch(sim, 600002);
    const auto escape_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    window.key_state = [&](ui::Key key) {
      return key == ui::Key::kEscape && std::chrono::steady_clock::now() >= escape_at;
    };
    events.KeyPressed('G', kCtrlShiftAlt);
    window.key_state = nullptr;
    EXPECT_TRUE(Shown("Source.TinyMesh: Wait for Config-prompt timed out or aborted"));
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: Sent \"X\" so that a Gateway left in "
                      "configuration mode delivers punches again (aborted)"));
    EXPECT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left (transparent mode)"))
        << sim.driver.output();
    ASSERT_TRUE(Delivered(600002)) << Messages();
  });
  const std::string file = folder.Read("punches.txt");
  EXPECT_EQ(file, "600001;41\r\n600002;41\r\n");
}

// A burst of punches while the program waits for the prompt in transparent mode: more than
// SourceBuffer keeps would pile up, so the wait ends early and every punch is relayed.
TEST_F(GatewayMaintenanceWire, BurstDuringThePromptWaitEndsItAndNoPunchIsLost) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  Run(sim.path, [&](ui::WindowEvents& events) {
    AwaitGateway(sim);
    ToTransparent(sim, events);
    std::thread burst([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      sim.driver.SendLine("burst 250");
    });
    events.KeyPressed('G', kCtrlShiftAlt);
    burst.join();
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: Many punches arrived during the wait - it stops "
                      "so that none is lost"))
        << Messages();
    EXPECT_TRUE(Shown("Source.TinyMesh: Wait for Config-prompt timed out or aborted"));
    ASSERT_TRUE(Delivered(8000250, 20000)) << Messages();
  });
  const std::string file = folder.Read("punches.txt");
  for (int chip = 8000001; chip <= 8000250; ++chip)
    EXPECT_EQ(CountOf(file, fmt::format("{};41", chip)), 1u) << chip;
}

// A chip being read out at the source: the gateway is not reconfigured meanwhile, and the
// operator is told why.
TEST_F(GatewayMaintenanceWire, NoReconfigurationDuringAChipReadout) {
  testing_support::PtyPair station;
  ASSERT_TRUE(station.ok());
  Run(station.slave_path(), [&](ui::WindowEvents& events) {
    ASSERT_TRUE(Shown("Source.ComSiEP: Connected")) << Messages();
    events.ChipViewToggled();
    Poll();
    station.DrainMaster();
    station.WriteMaster(si::FrameMessage(runtime::ParseHexImage("E8 00 05 0F 6C B2 00")));
    ASSERT_TRUE(PollUntilShown("Initiating ChipRead for ChipNr=7123456")) << Messages();
    station.DrainMaster();
    events.KeyPressed('G', kCtrlShiftAlt);
    EXPECT_TRUE(Shown("Source.TinyMesh.WARNING: A chip readout is in progress - the Gateway is "
                      "not reconfigured now, try again when it is done"))
        << Messages();
    EXPECT_FALSE(Shown("Waiting for Config-prompt"));
    EXPECT_EQ(station.DrainMaster(), "");
  });
}

// The console of the built program: the key as a :key line, the answer as the next line.
TEST(GatewayMaintenanceConsole, CalibrationByKeyLineAnsweredByTheNextLine) {
  GatewaySim sim;
  ASSERT_FALSE(sim.path.empty()) << sim.driver.output();
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", "[LastUsed]\nSource=" + sim.path + "\n[Config]\nDebug=YES\n");
  ProgramDriver program(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(program.WaitFor("Source.TinyMesh: Event=GetConfigMemory")) << program.output();

  program.SendLine(":key ctrl+shift+alt+f");
  ASSERT_TRUE(program.WaitFor("=== Entry box ===")) << program.output();
  ASSERT_TRUE(program.WaitFor("Current calibration: 128=0x80 (+/-0.00 °C), Temperature=23 °C"))
      << program.output();
  // An empty line enters the default: nothing written.
  program.SendLine("");
  ASSERT_TRUE(program.WaitFor("Input: 0 °C, new calibration value: 128=0x80")) << program.output();
  ASSERT_TRUE(program.WaitFor("Source.TinyMesh: Calibration unchanged - nothing written"))
      << program.output();
  ASSERT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left")) << sim.driver.output();
  ASSERT_TRUE(program.WaitFor("Source.TinyMesh: Event=GetConfigMemory")) << program.output();

  program.SendLine(":key ctrl+shift+alt+f");
  ASSERT_TRUE(program.WaitFor("=== Entry box ===")) << program.output();
  program.SendLine("-0.5");
  ASSERT_TRUE(program.WaitFor("Input: -0.5, new calibration value: 126=0x7E")) << program.output();
  ASSERT_TRUE(sim.driver.WaitFor("config [5] 48 57 7E 00 FF: HW, calibration 0x7E written"))
      << sim.driver.output();
  ASSERT_TRUE(sim.driver.WaitFor("for gateway 75.4.0.1, calibration 0x7E")) << sim.driver.output();
  ASSERT_TRUE(program.WaitFor("Source.TinyMesh: Event=GetConfigMemory")) << program.output();

  // ":esc" closes the box without Enter: the calibration ends at once, and the next line is
  // a typed one again.
  program.SendLine(":key ctrl+shift+alt+f");
  ASSERT_TRUE(program.WaitFor("=== Entry box ===")) << program.output();
  program.SendLine(":esc");
  ASSERT_TRUE(program.WaitFor("~ Entry box closed without Enter")) << program.output();
  ASSERT_TRUE(program.WaitFor("Source.TinyMesh.WARNING: Temperature calibration cancelled - "
                              "nothing changed"))
      << program.output();
  ASSERT_TRUE(sim.driver.WaitFor("config [1] 58: X, configuration mode left")) << sim.driver.output();
  ASSERT_TRUE(sim.driver.WaitFor("for gateway 75.4.0.1, calibration 0x7E")) << sim.driver.output();
  program.SendLine("zz");
  ASSERT_TRUE(program.WaitFor("Source.Manual.ERROR: Not hexadecimal bytes: \"zz\"")) << program.output();
  EXPECT_EQ(CountOf(sim.driver.output(), "HW, calibration"), 1u) << sim.driver.output();
  testing_support::QuitConfirmed(program);
}

}  // namespace
