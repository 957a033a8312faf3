/*
 * Implements the toolkit's window services with Qt: form windows, event delivery, message boxes,
 * and the pointer and screen. The form host keeps one window per form, keyed by the form's
 * address, and creates it at the first request that needs one. Message boxes look up their owner's
 * window in that host, so the host must outlive them. Apart from reading the screen, these calls
 * belong on the GUI thread, as Qt requires for widgets.
 */
#include "app/gui/qt_services.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "app/gui/form_window.h"
#include "platform/display_text.h"

namespace sorbek::gui {

using toolkit::Answer;

QtFormHost::QtFormHost() = default;

QtFormHost::~QtFormHost() {
  // Forms may outlive the host, so each is told to drop its pointer before the windows go. The map
  // keys are const only so that WindowOf can look up a const form.
  for (auto& [form, window] : windows_) const_cast<toolkit::Form*>(form)->SetHost(nullptr);
}

// Calling this again for a known form returns the same window and leaves the form's host alone.
// The reference stays valid until ForgetForm or the host's end, because the map holds the window
// by pointer.
FormWindow& QtFormHost::Attach(toolkit::Form& form) {
  auto it = windows_.find(&form);
  if (it == windows_.end()) {
    it = windows_.emplace(&form, std::make_unique<FormWindow>(form)).first;
    form.SetHost(this);
  }
  return *it->second;
}

FormWindow* QtFormHost::WindowOf(const toolkit::Form& form) const {
  auto it = windows_.find(&form);
  return it == windows_.end() ? nullptr : it->second.get();
}

void QtFormHost::ShowForm(toolkit::Form& form) {
  FormWindow& w = Attach(form);
  w.Sync();
  // Over a modal window (help asked for from an options page) the window must be modal
  // too, or it would open behind that window and take no input.
  QWidget* modal = QApplication::activeModalWidget();
  // The window itself is left out of the test: being the active modal one is no reason to show it
  // as modal over itself.
  w.ShowModeless(modal != nullptr && modal != &w);
  w.raise();
  w.activateWindow();
}

void QtFormHost::ShowFormModal(toolkit::Form& form) {
  FormWindow& w = Attach(form);
  w.Sync();
  w.RunModal();
}

void QtFormHost::HideForm(toolkit::Form& form) {
  // A form that never got a window has nothing to hide, so none is created here, unlike in the
  // show calls.
  if (FormWindow* w = WindowOf(form)) w->HideWindow();
}

void QtFormHost::BringToFront(toolkit::Form& form) {
  if (FormWindow* w = WindowOf(form)) {
    w->raise();
    w->activateWindow();
  }
}

void QtFormHost::PopupMenu(toolkit::Form& form, toolkit::MenuItem& menu) {
  FormWindow& w = Attach(form);
  w.Sync();
  // exec blocks until the menu closes. A menu item with no QMenu in this window shows nothing.
  if (QMenu* m = w.MenuOf(menu)) m->exec(QCursor::pos());
}

// Erasing the entry destroys the window, so pointers from WindowOf and references from Attach end
// here. An unknown form is ignored.
void QtFormHost::ForgetForm(toolkit::Form& form) { windows_.erase(&form); }

// AllEvents includes user input, so handlers can run inside this call and change state the caller
// is using.
void QtEventPump::DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

Answer QtMessageBoxes::Show(const toolkit::MessageBoxRequest& request) {
  QWidget* owner = nullptr;
  // Without an owner, a host or a window for that owner, the box simply has no parent.
  if (request.owner && host_) owner = host_->WindowOf(*request.owner);
  QMessageBox box(owner);
  // A message may name files of a volume: shown as UTF-8 with control characters escaped.
  box.setWindowTitle(QString::fromStdString(
      platform::DisplayName(request.title.empty() ? toolkit::kDefaultTitle : request.title)));
  box.setText(
      QString::fromStdString(platform::DisplayText(toolkit::NormaliseLineBreaks(request.text))));
  // Plain text keeps Qt from reading a message that looks like HTML as markup.
  box.setTextFormat(Qt::PlainText);
  switch (request.style & toolkit::mb::kIconMask) {
    case toolkit::mb::kIconStop:
      box.setIcon(QMessageBox::Critical);
      break;
    case toolkit::mb::kIconQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case toolkit::mb::kIconExclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case toolkit::mb::kIconInformation:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  const std::vector<Answer> answers = toolkit::AnswersOf(request.style);
  // Maps the button objects back to answers, since clickedButton reports a pointer. Each answer is
  // stored as the toolkit gave it.
  std::map<QAbstractButton*, Answer> buttons;
  QPushButton* first = nullptr;
  for (Answer a : answers) {
    QMessageBox::StandardButton b = a == Answer::kOk       ? QMessageBox::Ok
                                    : a == Answer::kCancel ? QMessageBox::Cancel
                                    : a == Answer::kYes    ? QMessageBox::Yes
                                                           : QMessageBox::No;
    QPushButton* button = box.addButton(b);
    if (!first) first = button;
    buttons[button] = a;
  }
  // Enter picks the first answer in the order AnswersOf returns them.
  box.setDefaultButton(first);
  if (request.style & (toolkit::mb::kTopmost | toolkit::mb::kSystemModal)) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setWindowModality(Qt::ApplicationModal);
  }
  box.exec();
  auto it = buttons.find(box.clickedButton());
  if (it != buttons.end()) return it->second;
  // Closed without a button: what Esc means for the box.
  for (Answer a : answers) {
    if (a == Answer::kCancel) return a;
  }
  // A lone answer is the only possible result, so a box with just OK gives OK. Several answers
  // without Cancel, such as Yes and No, give No.
  return answers.size() == 1 ? answers.front() : Answer::kNo;
}

QtDesktop::~QtDesktop() {
  // The override cursor belongs to the whole application and would otherwise stay after this
  // object is gone.
  if (overridden_) QGuiApplication::restoreOverrideCursor();
}

toolkit::ScreenMetrics QtDesktop::Screen() const {
  toolkit::ScreenMetrics m;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    m.width = s->geometry().width();
    m.height = s->geometry().height();
    const double dpi_x = s->logicalDotsPerInchX(), dpi_y = s->logicalDotsPerInchY();
    // A twip is 1/1440 inch, so 96 dpi gives 15 twips per pixel and 110 dpi gives 13.09, rounded
    // to 13. Without a usable dpi or a screen, the defaults of ScreenMetrics stay.
    if (dpi_x > 0) m.twips_per_pixel_x = static_cast<int>(1440.0 / dpi_x + 0.5);
    if (dpi_y > 0) m.twips_per_pixel_y = static_cast<int>(1440.0 / dpi_y + 0.5);
    m.bits_per_pixel = s->depth();
  }
  return m;
}

void QtDesktop::SetMousePointer(toolkit::MousePointer pointer) {
  pointer_ = pointer;
  // Qt keeps override cursors on a stack. Taking the old one off before setting another keeps at
  // most one entry of ours there, so a single restore is enough.
  if (overridden_) {
    QGuiApplication::restoreOverrideCursor();
    overridden_ = false;
  }
  Qt::CursorShape shape;
  switch (pointer) {
    case toolkit::MousePointer::kHourglass:
      shape = Qt::WaitCursor;
      break;
    case toolkit::MousePointer::kArrowHourglass:
      shape = Qt::BusyCursor;
      break;
    case toolkit::MousePointer::kArrow:
      shape = Qt::ArrowCursor;
      break;
    default:
      // Other pointers set no override, so each widget shows its own cursor again; pointer_ still
      // records the request.
      return;
  }
  QGuiApplication::setOverrideCursor(QCursor(shape));
  overridden_ = true;
}

void QtDesktop::Beep() { QApplication::beep(); }

}  // namespace sorbek::gui
