#include "ui/qt/qt_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "ui/qt/key_codes.h"
#include "ui/qt/timed_dialog.h"
#include "ui/qt/window_fonts.h"

namespace ui::qt {
namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
      return true;
    default:
      return false;
  }
}


}  // namespace

QtWindow::QtWindow(std::unique_ptr<host::TerminationSignals> termination)
    : signals_(std::move(termination)) {
  main_ = new MainWindow(*this, [this] {
    if (running_ > 0 || closed_) return;  // the engine is busy: its dialog is open
    RequestClose(false);
  });
  main_->setFont(WindowFont(main_->font(), QFontDatabase::families()));
  qApp->installEventFilter(this);
  if (signals_) {
    signal_notifier_ = new QSocketNotifier(signals_->fd(), QSocketNotifier::Read, this);
    connect(signal_notifier_, &QSocketNotifier::activated, this, [this] { OnSignal(); });
  }
}

QtWindow::~QtWindow() {
  qApp->removeEventFilter(this);
  for (auto& [fd, watch] : watches_) delete watch.notifier;
  for (auto& [id, timer] : timers_) delete timer.timer;
  delete main_;
}

// ---- the window's texts and lists ----

void QtWindow::SetTitle(const std::string& title) { main_->setWindowTitle(QString::fromStdString(title)); }

std::string QtWindow::Title() const { return main_->windowTitle().toStdString(); }

std::int64_t QtWindow::Handle() const { return static_cast<std::int64_t>(main_->winId()); }

void QtWindow::MessagesChanged(const runtime::MessageList& list, const MessageListChange& change) {
  main_->messages()->Apply(list, change);
}

void QtWindow::SlotChanged(int slot, const SlotView& view) {
  if (slot < 0 || slot >= MainWindow::kSlots) return;
  main_->slot(slot)->Show(view);
}

void QtWindow::HeartbeatChanged(const HeartbeatView& view) { main_->slot(0)->ShowHeartbeat(view); }

void QtWindow::ChooserListChanged(int slot, const ChooserList& list) {
  if (slot < 0 || slot >= MainWindow::kSlots) return;
  main_->slot(slot)->SetChoices(list);
}

void QtWindow::SetClockText(const std::string& text) {
  const QString clock = QString::fromStdString(text);
  main_->messages()->SetClockText(clock);
  main_->punches()->SetClockText(clock);
  main_->radio()->SetClockText(clock);
}

void QtWindow::ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) {
  main_->punches()->Apply(view);
  main_->chip_view_button()->setChecked(view.shown);
}

void QtWindow::RadioPanelChanged(const std::vector<RadioPanelLine>& lines) { main_->radio()->SetLines(lines); }

void QtWindow::ScrollRadioPanel(int pages, int lines) { main_->radio()->Scroll(pages, lines); }

std::string QtWindow::RadioPanelTooltip() const { return main_->radio()->TooltipUnderPointer(); }

FocusArea QtWindow::Focus() const {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return FocusArea::kOther;
  if (focus == main_->messages()) return FocusArea::kMessages;
  if (focus == main_->punches()) return FocusArea::kPunchList;
  if (focus == main_->radio()) return FocusArea::kRadioPanel;
  return FocusArea::kOther;
}

std::vector<std::size_t> QtWindow::SelectedMessages() const { return main_->messages()->Selected(); }

void QtWindow::ClearMessageSelection() { main_->messages()->clearSelection(); }

void QtWindow::ShowEntryBox(const EntryBox& box) { main_->entry_box()->ShowBox(box); }

bool QtWindow::EntryBoxShown() const { return main_->entry_box()->isVisible(); }

// ---- dialogs and the desktop ----

DialogResult QtWindow::ShowDialog(const Dialog& dialog) {
  if (std::optional<DialogResult> answer = closing_.ClosingAnswer(dialog)) {
    closing_.ReportForced(events_);
    return *answer;
  }
  TimedDialog box(dialog, main_->isVisible() ? main_ : nullptr);
  box.setFont(main_->font());
  open_dialog_ = &box;
  open_dialog_text_ = dialog;
  Hold();
  const DialogResult result = box.Ask();
  Release();
  open_dialog_ = nullptr;
  closing_.ReportForced(events_);
  return result;
}

std::string QtWindow::InputBox(const std::string& title, const std::string& prompt,
                               const std::string& default_text) {
  if (closing_.closing()) {
    closing_.ReportForced(events_);
    return "";
  }
  QInputDialog box(main_->isVisible() ? main_ : nullptr);
  box.setObjectName("guiInputBox");
  box.setFont(main_->font());
  box.setWindowTitle(QString::fromStdString(title));
  box.setLabelText(QString::fromStdString(prompt));
  box.setTextValue(QString::fromStdString(default_text));
  box.setWindowModality(Qt::ApplicationModal);
  open_input_ = &box;
  Hold();
  const int accepted = box.exec();
  Release();
  open_input_ = nullptr;
  closing_.ReportForced(events_);
  return accepted == QDialog::Accepted ? box.textValue().toStdString() : std::string();
}

void QtWindow::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtWindow::PlayTone(int frequency_hz, int duration_ms) { tone_.Play(frequency_hz, duration_ms); }

void QtWindow::Flash(bool until_foreground) {
  // 0: until the window is activated; otherwise a few seconds (about three flashes).
  QApplication::alert(main_, until_foreground ? 0 : 3000);
}

bool QtWindow::IsForeground() const { return main_->isActiveWindow(); }

void QtWindow::Activate() {
  if (main_->isMinimized()) main_->showNormal();
  main_->show();
  main_->raise();
  main_->activateWindow();
}

bool QtWindow::IsKeyDown(Key key) {
  switch (key) {
    case Key::kShift: return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    case Key::kAlt: return QGuiApplication::keyboardModifiers() & Qt::AltModifier;
    case Key::kEscape: {
      // The operator's input arrives while the action runs; only Esc is taken from it.
      polling_keys_ = true;
      Hold();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      Release();
      polling_keys_ = false;
      const bool pressed = escape_pressed_ || closing_.closing();
      escape_pressed_ = false;
      closing_.ReportForced(events_);
      return pressed;
    }
  }
  return false;
}

// ---- zoom, screen and placement ----

void QtWindow::SetZoom(double factor) {
  factor = std::clamp(factor, 1.0, 3.0);
  if (main_->size() != zoomed_size_) unzoomed_size_ = main_->size() / zoom_;
  ApplyZoom(main_, factor);
  zoom_ = factor;
  main_->updateGeometry();
  if (main_->layout() != nullptr) main_->layout()->activate();
  // Scaled from the unzoomed size, so that zooming back gives the window its size again;
  // SetPlacement keeps it on the screen. Before it is shown only its size is set: where it
  // opens is the desktop's choice or the stored place.
  const QSize size = unzoomed_size_ * factor;
  if (main_->isVisible()) {
    const QRect frame = main_->frameGeometry();
    SetPlacement({frame.left(), frame.top(), size.width(), size.height()});
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    main_->resize(size.boundedTo(screen->availableGeometry().size()));
  }
  zoomed_size_ = main_->size();
}

ScreenInfo QtWindow::Screen() const {
  const QScreen* screen = main_->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  ScreenInfo info;
  const double ratio = screen->devicePixelRatio();
  info.width = static_cast<int>(screen->geometry().width() * ratio);
  info.height = static_cast<int>(screen->geometry().height() * ratio);
  info.dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
  info.scale = ratio * screen->logicalDotsPerInch() / 96.0;
  return info;
}

std::optional<WindowPlacement> QtWindow::Placement() const {
  const QRect frame = main_->frameGeometry();
  return WindowPlacement{frame.left(), frame.top(), main_->width(), main_->height()};
}

void QtWindow::SetPlacement(const WindowPlacement& placement) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(placement.left, placement.top));
  if (screen == nullptr) screen = main_->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const int width = std::clamp(placement.width, std::min(200, area.width()), area.width());
  const int height = std::clamp(placement.height, std::min(150, area.height()), area.height());
  const int left = std::clamp(placement.left, area.left(), area.right() + 1 - width);
  const int top = std::clamp(placement.top, area.top(), area.bottom() + 1 - height);
  main_->resize(width, height);
  main_->move(left, top);
}

void QtWindow::MoveBy(int dx, int dy) {
  if (std::optional<WindowPlacement> place = Placement()) {
    place->left += dx;
    place->top += dy;
    SetPlacement(*place);
  }
}

void QtWindow::SetAlwaysOnTop(bool on) {
  const bool visible = main_->isVisible();
  main_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) main_->show();
}

void QtWindow::ConnectScreen() {
  QWindow* handle = main_->windowHandle();
  if (handle == nullptr) return;
  delete screen_connection_owner_;
  screen_connection_owner_ = new QObject(this);
  auto changed = [this] {
    Act([](WindowEvents& events) { events.ScreenChanged(); });
  };
  connect(handle, &QWindow::screenChanged, screen_connection_owner_, [this, changed] {
    ConnectScreen();
    changed();
  });
  if (QScreen* screen = handle->screen())
    connect(screen, &QScreen::logicalDotsPerInchChanged, screen_connection_owner_, changed);
}

// ---- the loop ----

void QtWindow::RunHandler(const std::function<void()>& handler) {
  ++running_;
  escape_pressed_ = false;
  handler();
  --running_;
  if (running_ == 0) AfterHandler();
}

void QtWindow::Hold() {
  if (holding_++ > 0) return;
  for (auto& [fd, watch] : watches_) watch.notifier->setEnabled(false);
}

void QtWindow::Release() {
  if (--holding_ > 0) return;
  for (auto& [fd, watch] : watches_) watch.notifier->setEnabled(true);
  if (!held_ticks_.empty()) QTimer::singleShot(0, this, [this] { RunHeldTimers(); });
}

void QtWindow::RunHeldTimers() {
  if (holding_ > 0 || running_ > 0) return;  // still held: they run after that
  std::set<int> held;
  held.swap(held_ticks_);
  for (int id : held) {
    if (holding_ > 0 || running_ > 0) {
      held_ticks_.insert(id);
      continue;
    }
    if (timers_.count(id) > 0) OnTimer(id);
  }
}

void QtWindow::WatchReadable(int fd, std::function<void()> ready) {
  Unwatch(fd);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  notifier->setEnabled(holding_ == 0);
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] { OnReadable(fd); });
  watches_[fd] = Watch{notifier, std::move(ready)};
}

void QtWindow::Unwatch(int fd) {
  auto found = watches_.find(fd);
  if (found == watches_.end()) return;
  found->second.notifier->setEnabled(false);
  found->second.notifier->deleteLater();
  watches_.erase(found);
}

void QtWindow::OnReadable(int fd) {
  auto found = watches_.find(fd);
  if (found == watches_.end()) return;
  if (holding_ > 0 || running_ > 0) {
    found->second.notifier->setEnabled(false);  // switched on again at the release
    return;
  }
  const std::function<void()> ready = found->second.ready;  // the handler may unwatch
  RunHandler(ready);
}

int QtWindow::StartTimer(int interval_ms, std::function<void()> tick) {
  const int id = next_timer_id_++;
  auto* timer = new QTimer(this);
  timer->setInterval(std::max(0, interval_ms));
  timer->setTimerType(interval_ms < 100 ? Qt::PreciseTimer : Qt::CoarseTimer);
  connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  timers_[id] = Timer{timer, std::move(tick)};
  timer->start();
  return id;
}

void QtWindow::StopTimer(int id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second.timer->stop();
  found->second.timer->deleteLater();
  timers_.erase(found);
  held_ticks_.erase(id);
}

void QtWindow::OnTimer(int id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  if (holding_ > 0 || running_ > 0) {
    held_ticks_.insert(id);  // one tick when the handler that holds the loop returns
    return;
  }
  const std::function<void()> tick = found->second.tick;  // the handler may stop it
  RunHandler(tick);
}

int QtWindow::Run(WindowEvents& events) {
  events_ = &events;
  if (!closed_) {
    main_->show();
    // The keyboard starts at the source's port chooser (Tab: its toggle, the next slot, ...).
    main_->slot(0)->chooser()->setFocus(Qt::OtherFocusReason);
    ConnectScreen();
    // A signal that came during start-up (while a dialog of it waited, say).
    if (signals_) closing_.Take(*signals_);
    AfterHandler();
    if (!closed_) QApplication::exec();
  }
  events_ = nullptr;
  return 0;
}

void QtWindow::Close() {
  closed_ = true;
  if (running_ > 0 || holding_ > 0) {
    quit_when_idle_ = true;  // the loop ends once the handler returns
    return;
  }
  QCoreApplication::exit(0);  // quit() would ask the window, which says no
}

void QtWindow::AfterHandler() {
  // Watches a nested loop of someone else's met while the handler ran are switched on again.
  if (holding_ == 0) {
    for (auto& [fd, watch] : watches_) watch.notifier->setEnabled(true);
  }
  closing_.ReportForced(events_);
  if (quit_when_idle_) {
    quit_when_idle_ = false;
    QCoreApplication::exit(0);  // quit() would ask the window, which says no
    return;
  }
  if (closing_.forced() && !closed_) {
    Close();
    return;
  }
  if (closing_.requested() && !closed_) {
    closing_.SetRequested(false);
    QTimer::singleShot(0, this, [this] {
      if (closed_) return;
      if (running_ > 0 || holding_ > 0) {
        closing_.SetRequested(true);  // asked once the handler that came first returns
        return;
      }
      RequestClose(true);
    });
  }
  if (!held_ticks_.empty()) QTimer::singleShot(0, this, [this] { RunHeldTimers(); });
}

// ---- actions of the operator ----

bool QtWindow::Act(const std::function<void(WindowEvents&)>& action) {
  if (events_ == nullptr || running_ > 0 || holding_ > 0 || closed_) return false;
  RunHandler([this, &action] { action(*events_); });
  return true;
}

void QtWindow::Tell(const std::function<void(WindowEvents&)>& report) {
  if (events_ != nullptr && !closed_) report(*events_);
}

bool QtWindow::Allowed(int slot, GuardedButton button) {
  bool allowed = false;
  Act([&](WindowEvents& events) { allowed = events.ClickAllowed(slot, button); });
  return allowed;
}

void QtWindow::RequestClose(bool by_signal) {
  if (events_ == nullptr) return;
  bool accepted = false;
  RunHandler([this, &accepted] {
    closing_.set_in_close_request(true);
    accepted = events_->CloseRequested();
    closing_.set_in_close_request(false);
  });
  if (accepted || closing_.forced()) Close();
}

bool QtWindow::KeyPress(QObject* watched, QKeyEvent* key) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != main_ && !main_->isAncestorOf(widget))) return false;
  // A key no control takes goes on to the parents: it is handled at its first receiver.
  if (key == last_key_ && key->timestamp() == last_key_time_ && last_key_receiver_ &&
      widget != last_key_receiver_ &&
      widget->isAncestorOf(last_key_receiver_))
    return false;
  last_key_ = key;
  last_key_time_ = key->timestamp();
  last_key_receiver_ = widget;
  if (key->key() == Qt::Key_Escape) escape_pressed_ = true;
  if (EntryBoxShown()) return false;
  const int code = VirtualKeyCode(key->key(), key->modifiers());
  if (code == 0) return false;
  bool command = false;
  Act([&](WindowEvents& events) { command = events.KeyPressed(code, ShiftState(key->modifiers())); });
  if (command) return true;
  // Space while the punch list is shown: a click on it, unless a port chooser takes the
  // blank as text.
  if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
      main_->punches()->isVisible()) {
    for (int i = 0; i < MainWindow::kSlots; ++i) {
      if (main_->slot(i)->isAncestorOf(widget)) return false;
    }
    Act([](WindowEvents& events) { events.ChipViewClicked(); });
    return true;
  }
  return false;
}

bool QtWindow::eventFilter(QObject* watched, QEvent* event) {
  if (polling_keys_ && IsUserInput(event->type())) {
    // While an action runs, input is not handed to the controls; Esc is noted.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
      escape_pressed_ = true;
    return true;
  }
  if (event->type() == QEvent::KeyPress && holding_ == 0)
    return KeyPress(watched, static_cast<QKeyEvent*>(event));
  return QObject::eventFilter(watched, event);
}

// ---- signals ----

void QtWindow::OnSignal() {
  if (!signals_) return;
  closing_.Take(*signals_);
  if (!closing_.closing()) return;
  // An open dialog or input box is answered now; the close follows its handler.
  if (open_dialog_) {
    if (std::optional<DialogResult> answer = closing_.ClosingAnswer(open_dialog_text_)) open_dialog_->Answer(*answer);
    return;
  }
  if (open_input_) {
    open_input_->reject();
    return;
  }
  if (running_ > 0) return;  // AfterHandler acts on it
  AfterHandler();
}

}  // namespace ui::qt
