#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {
class Clock;
}
namespace runtime {
class Log;
struct RunFlags;
}  // namespace runtime
namespace ports {
class SlotTable;
}
namespace si {
class SerialLine;
class ChipReadout;
}  // namespace si
namespace ui {
class Window;
}

namespace duvuv {

class RadioRegistry;
class SourceStream;
class TinyMeshDecoder;

// The operator's changes to the TinyMesh gateway itself: its temperature calibration and
// the switch between packet mode and transparent mode. The gateway has a configuration mode,
// entered with command 0x05 (or its CONFIG pin in transparent mode) and shown by the prompt
// ">"; in it the gateway delivers no punches, so every way out of these operations sends "X".
// Bytes read while looking for the prompt that are not the prompt (punches in transparent
// mode, say) go back to SourceBuffer for the polling to handle.
class GatewayMaintenance {
 public:
  struct Services {
    runtime::Log& log;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ui::Window& window;
    ports::SlotTable& slots;
    si::SerialLine& line;
    SourceStream& stream;
    TinyMeshDecoder& decoder;
    const RadioRegistry& registry;
    const si::ChipReadout& readout;
    // One polling tick: what the source has sent so far is handled before the gateway is
    // asked for anything.
    std::function<void()> poll_source;
    // The wall-clock tick, run by hand while the wait for the prompt holds up the loop.
    std::function<void()> wallclock_tick;
  };

  // How long the operator has to answer the calibration question.
  static constexpr int kCalibrationAnswerSeconds = 60;
  // How long the gateway in transparent mode has to show its prompt.
  static constexpr int kPromptWaitSeconds = 30;

  explicit GatewayMaintenance(Services services);
  ~GatewayMaintenance();
  GatewayMaintenance(const GatewayMaintenance&) = delete;
  GatewayMaintenance& operator=(const GatewayMaintenance&) = delete;

  // Sends `command`, `data` + 0xFF and "X" once the gateway shows its prompt (read without
  // recognition, one polling interval at most). False, with nothing written, without it.
  bool Reconfigure(std::string_view label, std::string_view command, std::string_view data);

  // Ctrl+Shift+Alt+F: asks the gateway (packet mode) for its calibration and shows the
  // question in the entry box. True when the box waits for the answer (CalibrationEntered).
  bool StartCalibration();
  bool AwaitingCalibration() const { return awaiting_answer_; }
  // Enter in the entry box while the calibration question is open.
  void CalibrationEntered(const std::string& text);
  // The entry box closed without Enter while the question is open: ends the calibration
  // with "X" and command 0x11, nothing written.
  void AnswerCancelled();
  // The source was disconnected: a question still open ends without writing to the port
  // (the port may by now belong to another device).
  void SourceDisconnected();

  // Ctrl+Shift+Alt+G on a TinyMesh source: after the operator's Yes, the gateway is put into
  // transparent mode and the source becomes ComSiEP.
  void ToTransparentMode();
  // Ctrl+Shift+Alt+G on a ComSiEP source: waits up to 30 s (Esc aborts) for the gateway's
  // prompt and puts it back into packet mode.
  void ToPacketMode();

  // A reconfiguration or the calibration question is under way.
  bool Busy() const { return busy_; }

 private:
  // False, with a line saying why, when a readout or another reconfiguration runs.
  bool MayStart();
  // The source's bytes as they come, SourceBuffer first: no recognition.
  std::string ReadRaw(int min_bytes);
  // Bytes read that were no prompt: kept for the polling (a lone ETX of the preload is not).
  void Hold(std::string bytes);
  // Puts the held bytes back in front of SourceBuffer (handled at once on a TinyMesh source).
  void ReturnHeld();
  void Write(std::string_view bytes);
  bool SourceConnected() const;
  // The gateway's current temperature as the registry has it (", Temperature=23 °C").
  std::string ReportedTemperature() const;
  // The end of every calibration: "X", a second, and command 0x11.
  void FinishCalibration();
  void StopAnswerTimers();
  void AnswerTimedOut();
  void Warn(const std::string& text);
  void Note(const std::string& text);

  Services s_;
  bool busy_ = false;
  bool awaiting_answer_ = false;
  int calibration_ = 0;
  std::string question_;
  // The entry box tells whether it is shown: hidden without Enter means Esc.
  bool box_tracked_ = false;
  int answer_timer_ = 0;
  int box_timer_ = 0;
  std::string held_;
};

}  // namespace duvuv
