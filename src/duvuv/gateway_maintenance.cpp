#include "duvuv/gateway_maintenance.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "duvuv/gateway_calibration.h"
#include "duvuv/gateway_prompt.h"
#include "duvuv/radio_registry.h"
#include "duvuv/source_stream.h"
#include "duvuv/stream_recogniser.h"
#include "duvuv/tinymesh_decoder.h"
#include "duvuv/tinymesh_packet.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/text.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "si/si_frame.h"
#include "ui/window.h"

namespace duvuv {
namespace {

namespace colour = runtime::colour;

constexpr char kPrefix[] = "Source.TinyMesh";
constexpr char kPrompt = kGatewayPrompt;
constexpr char kEndOfBlock = '\xFF';
constexpr char kLeave[] = "X";
// The calibration: the reply holds the prompt, the byte, the memory and the prompt again.
constexpr int kCalibrationReplyBytes = 140;
constexpr int kPromptBytes = 19;
constexpr int kMaxRawReads = 8;
constexpr int kAfterConfigCommandMs = 50;
constexpr int kAfterReadRequestMs = 250;
constexpr int kAfterCommandMs = 150;
constexpr int kAfterDataMs = 100;
constexpr int kAfterLeaveMs = 100;
constexpr int kBeforeGatewayCommandMs = 1000;
constexpr int kAfterModeChangeMs = 1000;
constexpr int kPromptRetryMs = 250;
constexpr int kBoxWatchMs = 250;
constexpr int kTransparentQuestionSeconds = 10;
// Configuration address 3: the output mode, 0 packet, 1 transparent.
constexpr char kPacketModePair[] = {'\x03', '\x00'};
constexpr char kTransparentModePair[] = {'\x03', '\x01'};

// While it lives, a TinyMesh source stays one: the decoder takes bytes that are no packet for
// a sign of transparent mode, but the gateway's configuration chatter and frames it already
// unwrapped are none.
class TinyMeshKept {
 public:
  explicit TinyMeshKept(ports::SlotTable& slots) : slots_(slots), kind_(slots.Kind(0)) {}
  ~TinyMeshKept() {
    if (kind_ == ports::kind::kTinyMesh && slots_.Kind(0) == ports::kind::kComSiEP)
      slots_.slot(0).kind = kind_;
  }
  TinyMeshKept(const TinyMeshKept&) = delete;
  TinyMeshKept& operator=(const TinyMeshKept&) = delete;

 private:
  ports::SlotTable& slots_;
  std::int32_t kind_;
};

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace

GatewayMaintenance::GatewayMaintenance(Services services) : s_(std::move(services)) {}

GatewayMaintenance::~GatewayMaintenance() { StopAnswerTimers(); }

void GatewayMaintenance::Warn(const std::string& text) {
  s_.log.LogMessage(fmt::format("{}.WARNING: {}", kPrefix, text), true, colour::kWarning);
}

void GatewayMaintenance::Note(const std::string& text) {
  s_.log.LogMessage(fmt::format("{}: {}", kPrefix, text), true, colour::kNormal);
}

bool GatewayMaintenance::SourceConnected() const {
  return s_.slots.Kind(0) != ports::kind::kInvalid;
}

bool GatewayMaintenance::MayStart() {
  if (busy_) {
    Warn("Another reconfiguration of the Gateway is in progress - nothing done");
    return false;
  }
  if (s_.readout.Reading()) {
    Warn("A chip readout is in progress - the Gateway is not reconfigured now, try again "
         "when it is done");
    return false;
  }
  if (!SourceConnected()) {
    Warn("The source is not connected - the Gateway is not reconfigured");
    return false;
  }
  return true;
}

void GatewayMaintenance::Write(std::string_view bytes) { s_.line.ComWrite(0, bytes, false); }

std::string GatewayMaintenance::ReadRaw(int min_bytes) {
  const TinyMeshKept keep(s_.slots);
  std::string bytes = std::exchange(s_.slots.source_buffer, {});
  // The decoder leaves what follows a packet in SourceBuffer: that is read too.
  for (int reads = 0; reads < kMaxRawReads && SourceConnected(); ++reads) {
    bool push_flag = false;
    bytes += s_.stream.ComRead(0, false, push_flag, -1, reads == 0 ? min_bytes : kPromptBytes);
    if (s_.slots.source_buffer.empty()) break;
    bytes += std::exchange(s_.slots.source_buffer, {});
  }
  return bytes;
}

void GatewayMaintenance::Hold(std::string bytes) {
  if (bytes.empty() || bytes == std::string(1, static_cast<char>(si::kETX))) return;
  held_ += bytes;
}

void GatewayMaintenance::ReturnHeld() {
  if (held_.empty()) return;
  s_.log.LogMessage("Source.PushBuf: " + runtime::HexDump(held_, true), s_.flags.debug, 0);
  // The disconnect has already discarded SourceBuffer: these bytes (punches, perhaps) were
  // read before it and wait there for the next connection.
  if (!SourceConnected())
    Warn("The source was disconnected during the wait - the bytes read meanwhile are kept for "
         "when it is connected again: " + runtime::HexDump(held_, true));
  s_.slots.source_buffer.insert(0, held_);
  held_.clear();
  // From a gateway in packet mode the held bytes may be SI frames that the decoder already
  // took out of their packets (a radio's answer or punch that came with the prompt): left to
  // the polling they would look like a gateway in transparent mode. They are handled now and
  // the source stays TinyMesh, so that pings stay wrapped and F and G keep their meaning.
  if (s_.slots.Kind(0) == ports::kind::kTinyMesh && s_.poll_source) {
    const TinyMeshKept keep(s_.slots);
    s_.poll_source();
  }
}

bool GatewayMaintenance::Reconfigure(std::string_view label, std::string_view command,
                                     std::string_view data) {
  std::string reply = ReadRaw(kPromptBytes);
  // A 0x3E that ends a read inside a punch (a frame cut by the read) is no prompt: the
  // gateway, not in configuration mode, would pass the change on to the stations.
  if (!EndsWithPrompt(held_ + reply)) {
    Hold(std::move(reply));
    return false;
  }
  reply.pop_back();
  Hold(std::move(reply));
  s_.log.LogMessage(fmt::format("{}: Reconfiguring Gateway{}", kPrefix, label), true,
                    colour::kNormal);
  Write(command);
  s_.clock.Sleep(kAfterCommandMs);
  Write(std::string(data) + kEndOfBlock);
  s_.clock.Sleep(kAfterDataMs);
  Write(kLeave);
  s_.clock.Sleep(kAfterLeaveMs);
  // The gateway's prompts go; what follows them are the punches it held until "X", kept
  // whole even where one of their bytes is 0x3E.
  std::string after = ReadRaw(kPromptBytes);
  after.erase(0, LeadingPromptLength(after));
  Hold(std::move(after));
  return true;
}

std::string GatewayMaintenance::ReportedTemperature() const {
  for (const auto& [key, value] : s_.registry.info()) {
    if (value.find(", Temperature=") != std::string::npos) return value;
  }
  return {};
}

bool GatewayMaintenance::StartCalibration() {
  if (!MayStart()) return false;
  busy_ = true;
  // Punches already sent are handled before the gateway stops sending them.
  if (s_.poll_source) s_.poll_source();
  if (!SourceConnected()) {
    busy_ = false;
    Warn("The source is no longer connected - no calibration");
    return false;
  }
  Write(runtime::ParseHexImage(tinymesh::kConfigModeCommandHex));
  s_.clock.Sleep(kAfterConfigCommandMs);
  Write("r");
  s_.clock.Sleep(kAfterReadRequestMs);
  std::string reply = ReadRaw(kCalibrationReplyBytes);
  // Bytes before the prompt left the gateway before it went into configuration mode: a
  // 0x3E inside such a punch packet is not the prompt.
  const std::size_t first_prompt = FindPrompt(reply).value_or(std::string::npos);
  Hold(reply.substr(0, first_prompt));
  reply.erase(0, first_prompt == std::string::npos ? reply.size() : first_prompt);
  if (reply.size() < 3 || reply.back() != kPrompt) {
    Warn(fmt::format("No calibration reply from the Gateway ({} bytes) - nothing changed",
                     reply.size()));
    ReturnHeld();
    FinishCalibration();
    return false;
  }
  ReturnHeld();
  calibration_ = static_cast<unsigned char>(reply[1]);
  question_ = CalibrationDialogText(calibration_, ReportedTemperature());
  for (const std::string& line : Lines(question_))
    if (!line.empty()) s_.log.LogMessage(line, true, colour::kNormal);

  std::string box;
  for (const std::string& line : Lines(question_)) box += line + "\r\n";
  box += "0 °C";
  awaiting_answer_ = true;
  s_.window.ShowEntryBox({box, false});
  box_tracked_ = s_.window.EntryBoxShown();
  answer_timer_ = s_.window.StartTimer(kCalibrationAnswerSeconds * 1000, [this] { AnswerTimedOut(); });
  box_timer_ = s_.window.StartTimer(kBoxWatchMs, [this] {
    if (awaiting_answer_ && box_tracked_ && !s_.window.EntryBoxShown()) AnswerCancelled();
  });
  return true;
}

void GatewayMaintenance::StopAnswerTimers() {
  if (answer_timer_ != 0) s_.window.StopTimer(answer_timer_);
  if (box_timer_ != 0) s_.window.StopTimer(box_timer_);
  answer_timer_ = 0;
  box_timer_ = 0;
}

void GatewayMaintenance::AnswerTimedOut() {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  StopAnswerTimers();
  Warn(fmt::format("No answer to the temperature calibration within {} seconds - nothing "
                   "changed",
                   kCalibrationAnswerSeconds));
  FinishCalibration();
}

void GatewayMaintenance::AnswerCancelled() {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  StopAnswerTimers();
  Warn("Temperature calibration cancelled - nothing changed");
  FinishCalibration();
}

void GatewayMaintenance::SourceDisconnected() {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  busy_ = false;
  held_.clear();
  StopAnswerTimers();
  Warn("The source was disconnected - temperature calibration ended, nothing written (the "
       "Gateway may still be in configuration mode and then delivers no punches)");
}

void GatewayMaintenance::CalibrationEntered(const std::string& text) {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  StopAnswerTimers();
  // The answer is what the operator typed besides the question's lines.
  const std::vector<std::string> question = Lines(question_);
  std::string input;
  for (const std::string& line : Lines(text)) {
    const std::string trimmed = runtime::TrimControl(line);
    bool asked = false;
    for (const std::string& q : question) asked = asked || (!q.empty() && trimmed == q);
    if (!asked && !trimmed.empty()) input = trimmed;
  }
  const CalibrationAnswer answer = ReadCalibrationAnswer(input, calibration_);
  s_.log.LogMessage(CalibrationInputLine(input, answer), true, colour::kNormal);
  if (!SourceConnected()) {
    Warn("The source is no longer connected - nothing written");
    busy_ = false;
    return;
  }
  if (!answer.number) {
    Warn(fmt::format("\"{}\" is not a number - calibration not changed", input));
  } else if (answer.value == calibration_) {
    Note("Calibration unchanged - nothing written");
  } else if (!CalibrationChanges(answer, calibration_)) {
    Warn(fmt::format("{} is outside 0 to 255 - calibration not changed", answer.value));
  } else {
    // The prompt that the calibration reply ended with is the one the change goes to.
    const std::string saved = std::exchange(s_.slots.source_buffer,
                                            std::string{static_cast<char>(si::kETX), kPrompt});
    std::string data;
    data += static_cast<char>(answer.value);
    data += '\0';
    const bool written = Reconfigure(" Temperature calibration...", "HW", data);
    s_.slots.source_buffer.insert(0, saved);
    if (!written) Warn("The Gateway showed no config-prompt - calibration not written");
  }
  FinishCalibration();
}

void GatewayMaintenance::FinishCalibration() {
  busy_ = false;
  ReturnHeld();
  if (!SourceConnected()) {
    Warn("The source is no longer connected - the Gateway may still be in configuration mode "
         "(it then delivers no punches)");
    return;
  }
  Write(kLeave);
  s_.clock.Sleep(kBeforeGatewayCommandMs);
  s_.decoder.SendGatewayCommand();
}

void GatewayMaintenance::ToTransparentMode() {
  if (!MayStart()) return;
  busy_ = true;
  ui::Dialog question;
  question.title = runtime::kProductName;
  question.text =
      "WARNING: This will reconfigure the Gateway to Transparent mode!\n\n"
      "As this can not be easily undone, please do this only with explicit permission!\n\n"
      "Do you really wish to reconfigure the Gateway?";
  question.buttons = ui::DialogButtons::kYesNo;
  question.icon = ui::DialogIcon::kError;
  question.default_result = ui::DialogResult::kNo;
  question.timeout_seconds = kTransparentQuestionSeconds;
  const bool yes = s_.window.ShowDialog(question) == ui::DialogResult::kYes;
  busy_ = false;
  if (!yes) {
    Note("Gateway left in Packet mode");
    return;
  }
  if (s_.slots.Kind(0) != ports::kind::kTinyMesh) {
    Warn("The source is no longer a TinyMesh Gateway in Packet mode - nothing done");
    return;
  }
  s_.log.LogMessage(fmt::format("{}: Reconfiguring Gateway to Transparent mode...", kPrefix), true,
                    colour::kNormal);
  s_.decoder.SendTinyMeshConfig(std::string(4, '\0'),
                                std::string_view(kTransparentModePair, sizeof kTransparentModePair));
  s_.slots.slot(0).kind = ports::kind::kComSiEP;
  s_.clock.Sleep(kAfterModeChangeMs);
  s_.slots.ping_due = true;
}

void GatewayMaintenance::ToPacketMode() {
  if (!MayStart()) return;
  busy_ = true;
  s_.log.LogMessage(fmt::format("{}: Waiting for Config-prompt within {} seconds... (Press [ESC] "
                                "to abort)",
                                kPrefix, kPromptWaitSeconds),
                    true, colour::kNormal);
  // No other read competes for the port meanwhile.
  s_.slots.StopPolling();
  s_.window.IsKeyDown(ui::Key::kEscape);  // an Esc pressed before does not count
  const double start = s_.clock.Timer();
  bool done = false;
  bool aborted = false;
  for (;;) {
    double elapsed = s_.clock.Timer() - start;
    if (elapsed < 0) elapsed += host::kSecondsPerDay;
    if (elapsed >= kPromptWaitSeconds || !SourceConnected()) break;
    if (s_.window.IsKeyDown(ui::Key::kEscape)) {
      aborted = true;
      break;
    }
    if (held_.size() > kSourceBufferLimit / 2) {
      // The punches that came meanwhile would soon be more than SourceBuffer keeps.
      Warn("Many punches arrived during the wait - it stops so that none is lost");
      break;
    }
    s_.clock.Sleep(kPromptRetryMs);
    if (s_.wallclock_tick) s_.wallclock_tick();
    if (Reconfigure(" to Packet mode...", "M",
                    std::string_view(kPacketModePair, sizeof kPacketModePair))) {
      done = true;
      break;
    }
  }
  if (!done) {
    s_.log.LogMessage(fmt::format("{}: Wait for Config-prompt timed out or aborted", kPrefix), true,
                      colour::kNormal);
    if (SourceConnected()) {
      // A prompt that was missed leaves the gateway in configuration mode, delivering nothing.
      Write(kLeave);
      Warn(fmt::format("Sent \"X\" so that a Gateway left in configuration mode delivers punches "
                       "again ({})",
                       aborted ? "aborted" : "no prompt"));
    }
  }
  ReturnHeld();
  busy_ = false;
  s_.slots.ResumePolling();
}

}  // namespace duvuv
