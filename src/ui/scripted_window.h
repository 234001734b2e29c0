#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "host/poll_loop.h"
#include "ui/window.h"

namespace ui {

// A window for tests: it records what the engine shows and answers dialogs from a script.
// An unscripted dialog takes its default answer (an input box its default text), as at
// its time-out.
class ScriptedWindow : public Window {
 public:
  struct Tone {
    int frequency_hz;
    int duration_ms;
  };

  // Queues the answers of the next dialogs and input boxes, in order.
  void QueueDialogAnswer(DialogResult answer) { dialog_answers_.push_back(answer); }
  void QueueInput(std::string text) { inputs_.push_back(std::move(text)); }

  const std::vector<Dialog>& dialogs() const { return dialogs_; }
  const std::vector<std::string>& input_prompts() const { return input_prompts_; }
  const std::vector<Tone>& tones() const { return tones_; }
  int flashes() const { return flashes_; }
  const std::string& clipboard() const { return clipboard_; }
  int activations() const { return activations_; }
  // Each added entry, and each extension as "+" and the appended text, in order.
  const std::vector<std::string>& shown() const { return shown_; }
  // The message list as the engine holds it (entries extended by "+" lines are one entry).
  const runtime::MessageList* messages() const { return messages_; }
  void set_foreground(bool foreground) { foreground_ = foreground; }
  const SlotView& slot(int index) const { return slots_.at(index); }
  const HeartbeatView& heartbeat() const { return heartbeat_; }
  const std::string& clock_text() const { return clock_text_; }
  // Answers IsKeyDown; by default no key is held.
  std::function<bool(Key)> key_state;

  // Timers do not run by themselves: a test fires them.
  struct TimerState {
    int interval_ms;
    std::function<void()> tick;
  };
  const std::map<int, TimerState>& timers() const { return timers_; }
  bool IsTimerRunning(int id) const { return timers_.count(id) > 0; }
  int TimerInterval(int id) const { return timers_.count(id) ? timers_.at(id).interval_ms : -1; }
  // Runs the tick of a running timer; false when it is not running.
  bool FireTimer(int id);

  void SetTitle(const std::string& title) override { title_ = title; }
  std::string Title() const override { return title_; }
  std::int64_t Handle() const override { return 4711; }
  void MessagesChanged(const runtime::MessageList& list, const MessageListChange& change) override;
  DialogResult ShowDialog(const Dialog& dialog) override;
  std::string InputBox(const std::string& title, const std::string& prompt,
                       const std::string& default_text) override;
  void SetClipboardText(const std::string& text) override { clipboard_ = text; }
  void PlayTone(int frequency_hz, int duration_ms) override {
    tones_.push_back({frequency_hz, duration_ms});
  }
  void Flash(bool until_foreground) override { ++flashes_; }
  bool IsForeground() const override { return foreground_; }
  void Activate() override { ++activations_; }

  void SlotChanged(int slot, const SlotView& view) override { slots_.at(slot) = view; }
  void HeartbeatChanged(const HeartbeatView& view) override { heartbeat_ = view; }
  void ChooserListChanged(int slot, const ChooserList& list) override { choosers_.at(slot) = list; }
  const ChooserList& chooser(int index) const { return choosers_.at(index); }
  void SetClockText(const std::string& text) override { clock_text_ = text; }
  bool IsKeyDown(Key key) override { return key_state ? key_state(key) : false; }
  void ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) override {
    chip_view_ = view;
    chip_view_changes_.push_back(change.kind);
  }
  const ChipViewState& chip_view() const { return chip_view_; }
  const std::vector<ChipViewChange::Kind>& chip_view_changes() const { return chip_view_changes_; }

  // What the keyboard commands and the zoom reach. The test sets the screen, the focus, the
  // selection, the radio panel's tool tip and (with a value) a window placement to report.
  ScreenInfo screen;
  FocusArea focus = FocusArea::kMessages;
  std::vector<std::size_t> selected_messages;
  std::string radio_tooltip;
  std::optional<WindowPlacement> placement;
  std::vector<double> zooms;                       // each SetZoom factor
  std::vector<WindowPlacement> placements_set;     // each SetPlacement
  std::vector<std::pair<int, int>> moves;          // each MoveBy
  std::vector<std::pair<int, int>> scrolls;        // each ScrollRadioPanel (pages, lines)
  std::optional<bool> always_on_top;
  std::vector<EntryBox> entry_boxes;               // each ShowEntryBox
  bool entry_box_shown = false;
  std::vector<std::vector<RadioPanelLine>> radio_panels;  // each RadioPanelChanged
  // Run() calls this (when set) instead of running the loop: the test acts on the started
  // program, and shutdown follows when it returns.
  std::function<void(WindowEvents&)> on_run;

  void RadioPanelChanged(const std::vector<RadioPanelLine>& lines) override {
    radio_panels.push_back(lines);
  }
  void ScrollRadioPanel(int pages, int lines) override { scrolls.emplace_back(pages, lines); }
  std::string RadioPanelTooltip() const override { return radio_tooltip; }
  FocusArea Focus() const override { return focus; }
  std::vector<std::size_t> SelectedMessages() const override { return selected_messages; }
  void ClearMessageSelection() override { selected_messages.clear(); }
  void ShowEntryBox(const EntryBox& box) override {
    entry_boxes.push_back(box);
    entry_box_shown = true;
  }
  bool EntryBoxShown() const override { return entry_box_shown; }
  void SetZoom(double factor) override { zooms.push_back(factor); }
  ScreenInfo Screen() const override { return screen; }
  std::optional<WindowPlacement> Placement() const override { return placement; }
  void SetPlacement(const WindowPlacement& place) override {
    placements_set.push_back(place);
    placement = place;
  }
  void MoveBy(int dx, int dy) override { moves.emplace_back(dx, dy); }
  void SetAlwaysOnTop(bool on) override { always_on_top = on; }

  void WatchReadable(int fd, std::function<void()> ready) override { loop_.Watch(fd, ready); }
  void Unwatch(int fd) override { loop_.Unwatch(fd); }
  int StartTimer(int interval_ms, std::function<void()> tick) override {
    timers_[next_timer_id_] = {interval_ms, std::move(tick)};
    return next_timer_id_++;
  }
  void StopTimer(int id) override { timers_.erase(id); }
  int Run(WindowEvents& events) override;
  void Close() override { loop_.Quit(); }

 private:
  std::string title_ = "Zeb_Duvuv";
  std::deque<DialogResult> dialog_answers_;
  std::deque<std::string> inputs_;
  std::vector<Dialog> dialogs_;
  std::vector<std::string> input_prompts_;
  std::vector<Tone> tones_;
  std::vector<std::string> shown_;
  const runtime::MessageList* messages_ = nullptr;
  std::string clipboard_;
  int flashes_ = 0;
  int activations_ = 0;
  bool foreground_ = true;
  std::array<SlotView, 10> slots_{};
  std::array<ChooserList, 10> choosers_{};
  HeartbeatView heartbeat_;
  std::string clock_text_;
  ChipViewState chip_view_;
  std::vector<ChipViewChange::Kind> chip_view_changes_;
  std::map<int, TimerState> timers_;
  int next_timer_id_ = 1;
  host::PollLoop loop_;
};

}  // namespace ui
