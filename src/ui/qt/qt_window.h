#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <set>

#include "host/poll_loop.h"
#include "host/tone_player.h"
#include "ui/qt/main_window.h"
#include "ui/qt/window_actions.h"
#include "ui/signal_close.h"
#include "ui/window.h"

class QDialog;
class QSocketNotifier;
class QTimer;

namespace ui::qt {

class TimedDialog;

// The Qt Widgets window. Its loop is the application's event loop: descriptors are watched
// with socket notifiers and the engine's timers are Qt timers.
//
// The engine's handlers never nest. While a dialog or an input box is open (a nested event
// loop), or while an action asks whether Esc was pressed, descriptor watches are switched
// off and timer ticks are held; each held timer ticks once when the engine's handler
// returns.
//
// Close requests: the window's close box and SIGINT ask the engine (CloseRequested).
// SIGTERM, and SIGINT again while that question is open, close without asking. A signal
// that comes while a dialog is open answers it as its time-out would (the close
// confirmation: Yes), and the close follows once the engine's handler has returned.
class QtWindow : public QObject, public Window, public WindowActions {
 public:
  // `termination`: SIGINT and SIGTERM as a descriptor (nullptr: not watched). It must be made
  // before the QApplication, so that Qt's threads have the signals blocked too.
  explicit QtWindow(std::unique_ptr<host::TerminationSignals> termination = nullptr);
  ~QtWindow() override;

  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  std::int64_t Handle() const override;
  void MessagesChanged(const runtime::MessageList& list, const MessageListChange& change) override;
  DialogResult ShowDialog(const Dialog& dialog) override;
  std::string InputBox(const std::string& title, const std::string& prompt,
                       const std::string& default_text) override;
  void SetClipboardText(const std::string& text) override;
  void PlayTone(int frequency_hz, int duration_ms) override;
  void Flash(bool until_foreground) override;
  bool IsForeground() const override;
  void Activate() override;
  void SlotChanged(int slot, const SlotView& view) override;
  void HeartbeatChanged(const HeartbeatView& view) override;
  void SetClockText(const std::string& text) override;
  void ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) override;
  bool IsKeyDown(Key key) override;
  void ChooserListChanged(int slot, const ChooserList& list) override;
  void RadioPanelChanged(const std::vector<RadioPanelLine>& lines) override;
  void ScrollRadioPanel(int pages, int lines) override;
  std::string RadioPanelTooltip() const override;
  FocusArea Focus() const override;
  std::vector<std::size_t> SelectedMessages() const override;
  void ClearMessageSelection() override;
  void ShowEntryBox(const EntryBox& box) override;
  bool EntryBoxShown() const override;
  void SetZoom(double factor) override;
  ScreenInfo Screen() const override;
  std::optional<WindowPlacement> Placement() const override;
  void SetPlacement(const WindowPlacement& placement) override;
  void MoveBy(int dx, int dy) override;
  void SetAlwaysOnTop(bool on) override;

  void WatchReadable(int fd, std::function<void()> ready) override;
  void Unwatch(int fd) override;
  int StartTimer(int interval_ms, std::function<void()> tick) override;
  void StopTimer(int id) override;
  int Run(WindowEvents& events) override;
  void Close() override;

  // WindowActions
  bool Act(const std::function<void(WindowEvents&)>& action) override;
  bool Allowed(int slot, GuardedButton button) override;
  void Tell(const std::function<void(WindowEvents&)>& report) override;

  MainWindow* main_window() const { return main_; }
  // Engine handlers are held now (a dialog, an input box, or a key poll is open).
  bool Holding() const { return holding_ > 0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Watch {
    QSocketNotifier* notifier;
    std::function<void()> ready;
  };
  struct Timer {
    QTimer* timer;
    std::function<void()> tick;
  };
  // Runs an engine handler; what waited for it follows when it returns.
  void RunHandler(const std::function<void()>& handler);
  void Hold();
  void Release();
  void RunHeldTimers();
  void OnReadable(int fd);
  void OnTimer(int id);
  void OnSignal();
  void RequestClose(bool by_signal);
  // After the engine's handler returned: a close asked for meanwhile.
  void AfterHandler();
  bool KeyPress(QObject* watched, QKeyEvent* key);
  void ConnectScreen();

  MainWindow* main_ = nullptr;
  std::unique_ptr<host::TerminationSignals> signals_;
  QSocketNotifier* signal_notifier_ = nullptr;
  host::TonePlayer tone_;
  WindowEvents* events_ = nullptr;
  std::map<int, Watch> watches_;
  std::map<int, Timer> timers_;
  std::set<int> held_ticks_;
  int next_timer_id_ = 1;
  int running_ = 0;   // engine handlers running (0 or 1, more only through a bug)
  int holding_ = 0;   // nested loops open
  bool polling_keys_ = false;
  bool escape_pressed_ = false;
  bool closed_ = false;
  bool quit_when_idle_ = false;
  // Close by signal, as in the console window (a SIGINT during a handler is asked once it
  // returns).
  SignalClose closing_;
  QPointer<TimedDialog> open_dialog_;
  Dialog open_dialog_text_;
  QPointer<QDialog> open_input_;
  QObject* screen_connection_owner_ = nullptr;
  // The window's size without zoom, and the size the last zoom step gave it: the window grows
  // and shrinks with its controls unless the operator resized it in between.
  double zoom_ = 1.0;
  QSize unzoomed_size_;
  QSize zoomed_size_;
  const QKeyEvent* last_key_ = nullptr;
  unsigned long last_key_time_ = 0;
  QPointer<QWidget> last_key_receiver_;
};

}  // namespace ui::qt
