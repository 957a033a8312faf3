/*
 * Shows a toolkit form as a Qt window and keeps the two in step. Model changes arrive in
 * OnPropertyChanged and are written to the widgets by ApplyForm, ApplyMenu or Apply; user actions
 * come in through Qt signals and eventFilter and are passed to the model as User calls and raised
 * events. Widgets are made by Sync when the form becomes visible. syncing_, writing_ and
 * storing_bounds_ break the loops between the two directions: a change must not echo back to the
 * side it came from. RunModal, HideWindow and closeEvent share modal_loop_, through which a modal
 * run is ended.
 */
#include "app/gui/form_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWindowStateChangeEvent>

#include "app/gui/key_codes.h"
#include "app/gui/picture_widget.h"
#include "app/gui/tab_stop_delegate.h"
#include "platform/display_text.h"
#include "platform/toolkit/message_box.h"

namespace sorbek::gui {

using toolkit::Control;
using toolkit::ControlKind;
using toolkit::Property;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Text that may hold names read from a volume (list lines, drive captions, labels): shown
// as UTF-8 with control characters escaped, whatever bytes the volume held.
QString Name(const std::string& s) { return QString::fromStdString(platform::DisplayName(s)); }
// A list item: as a name, but its tabs stay tabs (the columns of the list's tab stops).
QString ItemText(const std::string& s) {
  // Each field is escaped alone and the tabs are put back between them. Empty fields survive, so
  // "a\t\tb" keeps three columns.
  QStringList fields;
  size_t at = 0;
  for (size_t tab; (tab = s.find('\t', at)) != std::string::npos; at = tab + 1)
    fields << Name(s.substr(at, tab - at));
  fields << Name(s.substr(at));
  return fields.join(QChar('\t'));
}
QString Shown(const std::string& s) {
  return QString::fromStdString(platform::DisplayText(toolkit::NormaliseLineBreaks(s)));
}

// Multi-line text boxes hold "\r\n" breaks in the model and "\n" in Qt.
QString ToQtLines(const std::string& s) { return Q(toolkit::NormaliseLineBreaks(s)); }
std::string ToModelLines(const QString& s) {
  std::string out;
  // "a\nb" becomes "a\r\nb". Going byte by byte works in UTF-8, where a multi-byte character never
  // contains the byte of '\n'.
  for (char c : s.toStdString()) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The control's colours for the enabled look; a disabled control keeps its background
// but takes the greyed text of Qt's own disabled palette.
void SetColours(QWidget* w, const Control& c) {
  // Starts from the widget's present palette so that roles not set here stay. Three background
  // roles are set because Qt widgets differ in which one they paint: Base for text fields and
  // lists, Button for buttons, Window for plain backgrounds.
  QPalette pal = w->palette();
  const QColor back = QColor::fromRgb(c.BackColour()), fore = QColor::fromRgb(c.ForeColour());
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(g, QPalette::Window, back);
    pal.setColor(g, QPalette::Base, back);
    pal.setColor(g, QPalette::Button, back);
    if (g == QPalette::Disabled) continue;
    pal.setColor(g, QPalette::WindowText, fore);
    pal.setColor(g, QPalette::Text, fore);
    pal.setColor(g, QPalette::ButtonText, fore);
  }
  w->setPalette(pal);
}

QFont ToQFont(const toolkit::Font& f) {
  QFont font(Q(f.name));
  font.setPointSize(f.size > 0 ? f.size : 8);
  font.setBold(f.bold);
  return font;
}

Qt::Alignment ToQtAlignment(toolkit::Alignment a) {
  switch (a) {
    case toolkit::Alignment::kRight:
      return Qt::AlignRight | Qt::AlignTop;
    case toolkit::Alignment::kCentre:
      return Qt::AlignHCenter | Qt::AlignTop;
    default:
      return Qt::AlignLeft | Qt::AlignTop;
  }
}

QAbstractItemView::SelectionMode ToSelectionMode(toolkit::MultiSelect m) {
  switch (m) {
    case toolkit::MultiSelect::kSimple:
      return QAbstractItemView::MultiSelection;
    case toolkit::MultiSelect::kExtended:
      return QAbstractItemView::ExtendedSelection;
    default:
      return QAbstractItemView::SingleSelection;
  }
}

toolkit::MouseButton ToButton(Qt::MouseButtons b) {
  if (b & Qt::LeftButton) return toolkit::MouseButton::kLeft;
  if (b & Qt::RightButton) return toolkit::MouseButton::kRight;
  if (b & Qt::MiddleButton) return toolkit::MouseButton::kMiddle;
  return toolkit::MouseButton::kNone;
}

// Controls whose Click the widget does not deliver itself (it comes from the mouse).
bool ClickFromMouse(ControlKind k) {
  return k == ControlKind::kLabel || k == ControlKind::kFrame || k == ControlKind::kImage ||
         k == ControlKind::kPictureBox;
}

// Marks a stretch during which the handlers that test syncing_ stay quiet. It counts rather than
// sets a flag because the stretches nest: showing the form enters OnPropertyChanged and then Sync,
// and syncing_ must stay above zero until the outer one ends.
class SyncGuard {
 public:
  explicit SyncGuard(int& n) : n_(n) { ++n_; }
  ~SyncGuard() { --n_; }

 private:
  int& n_;
};

}  // namespace

// Both the window and its client area stand for the form in controls_, so events of either lead to
// it. The child controls get no widgets yet; that waits for Sync.
FormWindow::FormWindow(toolkit::Form& form) : form_(form), client_(new QWidget(this)) {
  setCentralWidget(client_);
  client_->setAutoFillBackground(true);
  client_->installEventFilter(this);
  installEventFilter(this);
  form_.AddObserver(this);
  controls_[this] = &form_;
  controls_[client_] = &form_;
  SyncGuard guard(syncing_);
  for (Property p : {Property::kCaption, Property::kBackColour, Property::kFont, Property::kStyle,
                     Property::kEnabled}) {
    ApplyForm(p);
  }
  ResizeToModel();
  // Position 0,0 is taken as not set, which leaves the placing to the window system.
  if (form_.Left() != 0 || form_.Top() != 0) move(form_.Left(), form_.Top());
}

// The form and its bound controls must still exist here, since the observer is taken off each of
// them.
FormWindow::~FormWindow() {
  form_.RemoveObserver(this);
  for (auto& [control, widget] : widgets_) const_cast<Control*>(control)->RemoveObserver(this);
  for (auto& [control, action] : actions_) const_cast<Control*>(control)->RemoveObserver(this);
  if (modal_loop_) modal_loop_->quit();
}

QWidget* FormWindow::WidgetOf(const Control& control) const {
  auto it = widgets_.find(&control);
  return it == widgets_.end() ? nullptr : it->second;
}

QAction* FormWindow::ActionOf(const toolkit::MenuItem& item) const {
  auto it = actions_.find(&item);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* FormWindow::MenuOf(const toolkit::MenuItem& item) const {
  auto it = menus_.find(&item);
  return it == menus_.end() ? nullptr : it->second;
}

// An object with no control of its own ends at the client area or the window, so it counts as the
// form's. Null is left for objects outside the window.
Control* FormWindow::ControlOfObject(QObject* object) const {
  // Events of the inner parts (a list's viewport, a combo's line edit) belong to the
  // control whose widget holds them.
  for (QObject* o = object; o; o = o->parent()) {
    auto it = controls_.find(o);
    if (it != controls_.end()) return it->second;
  }
  return nullptr;
}

// Can run at every showing: Bind and BindMenu return at once for what they already know, so only
// controls added since the last time get widgets.
void FormWindow::Sync() {
  SyncGuard guard(syncing_);
  for (const auto& c : form_.Controls()) {
    if (c->Kind() == ControlKind::kMenuItem) {
      BindMenu(static_cast<toolkit::MenuItem&>(*c));
    } else {
      Bind(*c);
    }
  }
}

// The container is bound first, by recursion, because the parent is needed when the widget is
// created. A button in a frame on the form thus makes the frame, then the button. If the container
// is a menu item or the control itself, the client area is the parent.
QWidget* FormWindow::Bind(Control& control) {
  if (QWidget* w = WidgetOf(control)) return w;
  QWidget* parent = client_;
  if (Control* box = control.Container()) {
    if (box->Kind() != ControlKind::kMenuItem && box != &control) parent = Bind(*box);
  }
  QWidget* w = CreateWidget(control, parent);
  widgets_[&control] = w;
  controls_[w] = &control;
  w->installEventFilter(this);
  // Keys typed in an inner part, such as a combo's line edit, go to that part, so it needs the
  // filter too.
  for (QObject* child : w->findChildren<QObject*>()) child->installEventFilter(this);
  control.AddObserver(this);
  // Style comes before items: a list must be in its multi-select mode before several rows can be
  // selected. Visibility comes last, when the rest is in place.
  for (Property p :
       {Property::kCaption, Property::kBounds, Property::kEnabled, Property::kBackColour,
        Property::kFont, Property::kToolTip, Property::kStyle, Property::kValue, Property::kRange,
        Property::kItems, Property::kPicture, Property::kVisible}) {
    Apply(control, p, -1);
  }
  return w;
}

// Makes the widget for one control and connects its signals to the model. The connections hold
// references to the control, so it must live as long as the widget. Signals that also fire on
// changes from code, such as textChanged and valueChanged, test syncing_; clicked, textEdited and
// activated do not fire for the setters used here and need no test.
QWidget* FormWindow::CreateWidget(Control& control, QWidget* parent) {
  switch (control.Kind()) {
    case ControlKind::kLabel: {
      auto* w = new QLabel(parent);
      w->setWordWrap(true);
      w->setTextFormat(Qt::PlainText);  // a name such as "<b>" is shown as it is
      return w;
    }
    case ControlKind::kFrame:
      return new QGroupBox(parent);
    case ControlKind::kCommandButton: {
      auto* w = new QPushButton(parent);
      // Enter is given to the default button by HandleKey, so Qt's own auto-default is turned off.
      w->setAutoDefault(false);
      connect(w, &QPushButton::clicked, this, [&control] { control.Click.Raise(); });
      return w;
    }
    case ControlKind::kCheckBox: {
      auto* w = new QCheckBox(parent);
      auto& box = static_cast<toolkit::CheckBox&>(control);
      connect(w, &QCheckBox::clicked, this, [&box, w] {
        box.SetChecked(w->isChecked());
        box.Click.Raise();
      });
      return w;
    }
    case ControlKind::kOptionButton: {
      auto* w = new QRadioButton(parent);
      w->setAutoExclusive(false);  // the model keeps each group exclusive
      auto& option = static_cast<toolkit::OptionButton&>(control);
      connect(w, &QRadioButton::clicked, this, [this, &option, w] {
        // With auto-exclusion off, Qt unchecks a button that is clicked while checked; the second
        // branch undoes that.
        if (!option.Value()) {
          option.UserSelect();
        } else {
          SyncGuard guard(syncing_);
          w->setChecked(true);  // clicking a chosen option keeps it chosen
          option.Click.Raise();
        }
      });
      return w;
    }
    case ControlKind::kTextBox: {
      auto& text = static_cast<toolkit::TextBox&>(control);
      if (text.MultiLine()) {
        auto* w = new QPlainTextEdit(parent);
        connect(w, &QPlainTextEdit::textChanged, this, [this, &text, w] {
          if (!syncing_) text.UserSetText(ToModelLines(w->toPlainText()));
        });
        return w;
      }
      auto* w = new QLineEdit(parent);
      w->setFrame(true);
      connect(w, &QLineEdit::textEdited, this,
              [&text](const QString& s) { text.UserSetText(s.toStdString()); });
      return w;
    }
    case ControlKind::kComboBox: {
      auto& combo = static_cast<toolkit::ComboBox&>(control);
      auto* w = new QComboBox(parent);
      w->setEditable(combo.Style() != toolkit::ComboStyle::kDropDownList);
      // Otherwise Qt would add typed text to the list on Enter, and the rows would no longer match
      // the model's.
      w->setInsertPolicy(QComboBox::NoInsert);
      connect(w, &QComboBox::activated, this, [&combo](int i) { combo.UserChooseItem(i); });
      if (w->lineEdit()) {
        connect(w->lineEdit(), &QLineEdit::textEdited, this,
                [&combo](const QString& s) { combo.UserSetText(s.toStdString()); });
      }
      return w;
    }
    case ControlKind::kListBox: {
      auto& list = static_cast<toolkit::ListBox&>(control);
      auto* w = new QListWidget(parent);
      w->setUniformItemSizes(true);
      w->setItemDelegate(new TabStopDelegate(list, w));
      connect(w, &QListWidget::itemSelectionChanged, this, [this, &list, w] {
        if (syncing_) return;
        {
          SyncGuard guard(syncing_);
          // Naming the list in writing_ makes OnPropertyChanged skip the notices that the calls
          // below set off; the widget already shows this state. It is cleared, and the guard
          // released, before Click, so that changes a handler makes to the list do reach the
          // widget.
          writing_ = &list;
          // In multi-select modes every row's flag is copied and the index follows the current
          // row. With single selection the index is the selected row, or -1 when there is none.
          if (list.GetMultiSelect() != toolkit::MultiSelect::kNone) {
            for (int i = 0; i < w->count(); ++i) list.SetSelected(i, w->item(i)->isSelected());
            list.SetListIndex(w->currentRow());
          } else {
            const QList<QListWidgetItem*> sel = w->selectedItems();
            list.SetListIndex(sel.isEmpty() ? -1 : w->row(sel.front()));
          }
          writing_ = nullptr;
        }
        list.Click.Raise();
      });
      connect(w, &QListWidget::itemDoubleClicked, this,
              [&list](QListWidgetItem*) { list.DblClick.Raise(); });
      return w;
    }
    case ControlKind::kScrollBar: {
      auto& bar = static_cast<toolkit::ScrollBar&>(control);
      auto* w = new QScrollBar(parent);
      connect(w, &QScrollBar::valueChanged, this, [this, &bar](int v) {
        if (!syncing_) bar.UserSetValue(v);
      });
      connect(w, &QScrollBar::sliderMoved, this, [&bar](int) { bar.Scroll.Raise(); });
      return w;
    }
    case ControlKind::kImage: {
      auto& image = static_cast<toolkit::Image&>(control);
      return new PictureWidget(&image.Picture(), nullptr, parent);
    }
    case ControlKind::kPictureBox: {
      auto& box = static_cast<toolkit::PictureBox&>(control);
      return new PictureWidget(&box.Picture(), &box, parent);
    }
    default:
      return new QWidget(parent);
  }
}

bool FormWindow::HasChildren(const toolkit::MenuItem& item) const {
  for (const auto& c : form_.Controls()) {
    if (c->Kind() == ControlKind::kMenuItem &&
        static_cast<const toolkit::MenuItem&>(*c).ParentMenu() == &item) {
      return true;
    }
  }
  return false;
}

void FormWindow::BindMenu(toolkit::MenuItem& item) {
  if (actions_.count(&item)) return;
  // The parent goes first so that its QMenu exists when the child is added to it.
  if (item.ParentMenu()) BindMenu(*item.ParentMenu());
  QAction* action = nullptr;
  if (HasChildren(item)) {
    QMenu* menu = item.ParentMenu() ? MenuOf(*item.ParentMenu())->addMenu(QString())
                                    : menuBar()->addMenu(QString());
    menus_[&item] = menu;
    action = menu->menuAction();
  } else if (item.ParentMenu()) {
    action = MenuOf(*item.ParentMenu())->addAction(QString());
  } else {
    action = menuBar()->addAction(QString());
  }
  connect(action, &QAction::triggered, this, [&item] { item.Click.Raise(); });
  actions_[&item] = action;
  item.AddObserver(this);
  for (Property p : {Property::kCaption, Property::kEnabled, Property::kVisible, Property::kValue,
                     Property::kStyle}) {
    ApplyMenu(item, p);
  }
}

// Sends a model change to the function for its kind of target. A control without a widget is
// passed over, because Bind applies its state when the widget is made.
void FormWindow::OnPropertyChanged(Control& control, Property property, int item) {
  if (&control == writing_) return;
  SyncGuard guard(syncing_);
  if (&control == &form_) {
    // The new bounds came from the window itself; applying them would move or resize it while the
    // user is still dragging.
    if (property == Property::kBounds && storing_bounds_) return;
    ApplyForm(property);
  } else if (control.Kind() == ControlKind::kMenuItem) {
    ApplyMenu(static_cast<toolkit::MenuItem&>(control), property);
  } else if (WidgetOf(control)) {
    Apply(control, property, item);
  }
}

// The model's size is that of the client area, so the menu bar's height is added: 400 by 300 with
// a bar of 22 gives a window of 400 by 322. The item maps are asked as well because a bar not yet
// on screen is not visible. Without a positive width and height the window is left alone.
void FormWindow::ResizeToModel() {
  const int bar = menuBar()->isVisible() || !menus_.empty() || !actions_.empty()
                      ? menuBar()->sizeHint().height()
                      : 0;
  if (form_.Width() > 0 && form_.Height() > 0) resize(form_.Width(), form_.Height() + bar);
}

void FormWindow::ApplyForm(Property property) {
  switch (property) {
    case Property::kCaption:
      setWindowTitle(Q(form_.Caption()));
      break;
    case Property::kBounds:
      move(form_.Left(), form_.Top());
      ResizeToModel();
      break;
    case Property::kBackColour:
    case Property::kForeColour:
      SetColours(client_, form_);
      break;
    case Property::kFont:
      setFont(ToQFont(form_.GetFont()));
      break;
    case Property::kEnabled:
      setEnabled(form_.Enabled());
      break;
    case Property::kVisible:
      if (form_.Visible()) {
        Sync();
        // The menu bar exists once the menus are bound: the client keeps the model's size.
        ResizeToModel();
        // A modal window is shown by its modal run, with its modality set first.
        if (!form_.Modal()) show();
      } else {
        HideWindow();
      }
      break;
    case Property::kStyle: {
      const bool top = (windowFlags() & Qt::WindowStaysOnTopHint) != 0;
      if (top != form_.Topmost()) {
        const bool was_visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, form_.Topmost());
        if (was_visible) show();  // changing the flags hides the window
      }
      Qt::WindowStates s = Qt::WindowNoState;
      if (form_.GetWindowState() == toolkit::WindowState::kMinimized) s = Qt::WindowMinimized;
      if (form_.GetWindowState() == toolkit::WindowState::kMaximized) s = Qt::WindowMaximized;
      // Only the minimised and maximised bits are compared; windowState also carries others, such
      // as the active one, that would make a normal window look changed.
      if ((windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) != s) setWindowState(s);
      break;
    }
    case Property::kFocus:
      activateWindow();
      break;
    default:
      break;
  }
}

void FormWindow::ApplyMenu(toolkit::MenuItem& item, Property property) {
  QAction* action = ActionOf(item);
  if (!action) return;
  switch (property) {
    case Property::kCaption:
      action->setSeparator(item.IsSeparator());
      // A separator's caption ("-") only marks it; a style may print an action's text.
      action->setText(item.IsSeparator() ? QString() : Name(item.Caption()));
      if (QMenu* menu = MenuOf(item)) menu->setTitle(Name(item.Caption()));
      break;
    case Property::kEnabled:
      action->setEnabled(item.Enabled());
      break;
    case Property::kVisible:
      action->setVisible(item.Visible());
      break;
    case Property::kValue:
      // Once checked, an item stays checkable, so that clearing the mark shows it as unchecked; an
      // item never checked stays a plain one.
      action->setCheckable(item.Checked() || action->isCheckable());
      action->setChecked(item.Checked());
      break;
    case Property::kStyle:
      action->setShortcut(QKeySequence(Q(item.Shortcut())));
      break;
    default:
      break;
  }
}

// Writes one property to the widget; the control must be bound. Properties handled alike for all
// kinds return from the first switch. The rest reach the second, where a kind's branch may set
// several of them at once, whichever one changed.
void FormWindow::Apply(Control& control, Property property, int item) {
  QWidget* w = WidgetOf(control);
  switch (property) {
    case Property::kVisible:
      w->setVisible(control.Visible());
      return;
    case Property::kEnabled:
      w->setEnabled(control.Enabled());
      return;
    case Property::kBounds:
      w->setGeometry(control.Left(), control.Top(), control.Width(), control.Height());
      return;
    case Property::kBackColour:
    case Property::kForeColour:
      SetColours(w, control);
      if (control.Kind() == ControlKind::kLabel) {
        w->setAutoFillBackground(!static_cast<toolkit::Label&>(control).Transparent());
      }
      if (control.Kind() == ControlKind::kPictureBox) w->update();
      return;
    case Property::kFont:
      w->setFont(ToQFont(control.GetFont()));
      return;
    case Property::kToolTip:
      w->setToolTip(Q(control.ToolTipText()));
      return;
    case Property::kFocus:
      w->setFocus();
      return;
    case Property::kContainer:
      return;  // widgets keep the parent they were created in
    case Property::kPicture:
      if (auto* p = dynamic_cast<PictureWidget*>(w)) p->PictureChanged();
      return;
    case Property::kRefresh:
      if (auto* p = dynamic_cast<PictureWidget*>(w)) p->ShowNow();
      return;
    case Property::kItems:
    case Property::kItemAdded:
    case Property::kItemRemoved:
    case Property::kItemText:
    case Property::kItemData:
    case Property::kListIndex:
    case Property::kSelected:
    case Property::kTopIndex:
      ApplyItems(control, property, item);
      return;
    default:
      break;
  }
  // Caption, value, range and style depend on the kind.
  switch (control.Kind()) {
    case ControlKind::kLabel: {
      auto& label = static_cast<toolkit::Label&>(control);
      auto* q = static_cast<QLabel*>(w);
      q->setText(Shown(label.Caption()));
      q->setAlignment(ToQtAlignment(label.GetAlignment()));
      q->setAutoFillBackground(!label.Transparent());
      break;
    }
    case ControlKind::kFrame:
      static_cast<QGroupBox*>(w)->setTitle(Q(control.Caption()));
      break;
    case ControlKind::kCommandButton:
      static_cast<QPushButton*>(w)->setText(Q(control.Caption()));
      break;
    case ControlKind::kCheckBox: {
      auto& box = static_cast<toolkit::CheckBox&>(control);
      auto* q = static_cast<QCheckBox*>(w);
      q->setText(Q(box.Caption()));
      // Three states are allowed only while the value is greyed; otherwise a click would step an
      // ordinary box through the partial state.
      q->setTristate(box.Value() == toolkit::CheckState::kGrayed);
      q->setCheckState(box.Value() == toolkit::CheckState::kChecked  ? Qt::Checked
                       : box.Value() == toolkit::CheckState::kGrayed ? Qt::PartiallyChecked
                                                                     : Qt::Unchecked);
      break;
    }
    case ControlKind::kOptionButton: {
      auto* q = static_cast<QRadioButton*>(w);
      q->setText(Q(control.Caption()));
      q->setChecked(static_cast<toolkit::OptionButton&>(control).Value());
      break;
    }
    case ControlKind::kTextBox: {
      auto& text = static_cast<toolkit::TextBox&>(control);
      if (auto* q = dynamic_cast<QPlainTextEdit*>(w)) {
        const QString s = ToQtLines(text.Text());
        // While the user types, the model's notice may come back here with the same text. Setting
        // it again would throw the cursor to the start and clear the undo history, so it is set
        // only when it differs.
        if (q->toPlainText() != s) q->setPlainText(s);
        q->setReadOnly(text.Locked());
      } else if (auto* q = dynamic_cast<QLineEdit*>(w)) {
        if (q->text() != Q(text.Text())) q->setText(Q(text.Text()));
        q->setReadOnly(text.Locked());
        // A length of 0 or less sets no limit of its own; 32767 is QLineEdit's default.
        q->setMaxLength(text.MaxLength() > 0 ? text.MaxLength() : 32767);
        q->setEchoMode(text.Password() ? QLineEdit::Password : QLineEdit::Normal);
      }
      break;
    }
    case ControlKind::kComboBox: {
      auto& combo = static_cast<toolkit::ComboBox&>(control);
      auto* q = static_cast<QComboBox*>(w);
      const bool editable = combo.Style() != toolkit::ComboStyle::kDropDownList;
      if (q->isEditable() != editable) {
        // Turning a combo editable makes a new line edit, which needs the same filter and
        // connection that Bind and CreateWidget give one made at creation.
        q->setEditable(editable);
        if (q->lineEdit()) {
          q->lineEdit()->installEventFilter(this);
          connect(q->lineEdit(), &QLineEdit::textEdited, this,
                  [&combo](const QString& s) { combo.UserSetText(s.toStdString()); });
        }
      }
      if (editable && q->currentText() != Q(combo.Text())) q->setEditText(Q(combo.Text()));
      break;
    }
    case ControlKind::kScrollBar: {
      auto& bar = static_cast<toolkit::ScrollBar&>(control);
      auto* q = static_cast<QScrollBar*>(w);
      q->setOrientation(bar.GetOrientation() == toolkit::Orientation::kHorizontal ? Qt::Horizontal
                                                                                  : Qt::Vertical);
      // Qt needs the smaller bound first. A bar from 100 to 0 gets the range 0 to 100 and is drawn
      // inverted, so 100 stays at the starting end. The range is set before the value, which Qt
      // clamps to it.
      q->setInvertedAppearance(bar.Min() > bar.Max());
      q->setRange(std::min(bar.Min(), bar.Max()), std::max(bar.Min(), bar.Max()));
      q->setSingleStep(bar.SmallChange());
      q->setPageStep(bar.LargeChange());
      q->setValue(bar.Value());
      break;
    }
    case ControlKind::kImage:
      static_cast<PictureWidget*>(w)->SetStretch(static_cast<toolkit::Image&>(control).Stretch());
      break;
    case ControlKind::kListBox:
      if (property == Property::kStyle) {
        auto& list = static_cast<toolkit::ListBox&>(control);
        static_cast<QListWidget*>(w)->setSelectionMode(ToSelectionMode(list.GetMultiSelect()));
        ApplySelection(list);
        static_cast<QListWidget*>(w)->viewport()->update();  // tab stops
      }
      break;
    default:
      break;
  }
}

// Writes the model's selected rows and current row to the widget. It runs under a SyncGuard, so
// the selection signal is not taken for a click.
void FormWindow::ApplySelection(toolkit::ListBox& list) {
  auto* q = static_cast<QListWidget*>(WidgetOf(list));
  for (int i = 0; i < q->count() && i < list.ListCount(); ++i) {
    if (q->item(i)->isSelected() != list.Selected(i)) q->item(i)->setSelected(list.Selected(i));
  }
  if (list.ListIndex() < 0) {
    // NoUpdate moves the current row without touching the selection just written.
    q->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
  } else if (q->currentRow() != list.ListIndex()) {
    q->setCurrentRow(list.ListIndex(), QItemSelectionModel::NoUpdate);
  }
}

// kItems rebuilds the widget's rows from nothing, while added, removed and changed rows are
// handled one at a time. An added row's text is read back from the model, so the model must hold
// it before it sends the notice.
void FormWindow::ApplyItems(Control& control, Property property, int item) {
  if (control.Kind() == ControlKind::kListBox) {
    auto& list = static_cast<toolkit::ListBox&>(control);
    auto* q = static_cast<QListWidget*>(WidgetOf(control));
    switch (property) {
      case Property::kItems:
        q->clear();
        for (int i = 0; i < list.ListCount(); ++i) q->addItem(ItemText(list.List(i)));
        ApplySelection(list);
        break;
      case Property::kItemAdded:
        q->insertItem(item, ItemText(list.List(item)));
        break;
      case Property::kItemRemoved:
        // takeItem only detaches the row; deleting it is up to the caller.
        delete q->takeItem(item);
        break;
      case Property::kItemText:
        if (QListWidgetItem* it = q->item(item)) it->setText(ItemText(list.List(item)));
        break;
      case Property::kListIndex:
      case Property::kSelected:
        ApplySelection(list);
        break;
      case Property::kTopIndex:
        if (QListWidgetItem* it = q->item(list.TopIndex())) {
          q->scrollToItem(it, QAbstractItemView::PositionAtTop);
        }
        break;
      default:
        break;
    }
    return;
  }
  if (control.Kind() == ControlKind::kComboBox) {
    auto& combo = static_cast<toolkit::ComboBox&>(control);
    auto* q = static_cast<QComboBox*>(WidgetOf(control));
    switch (property) {
      case Property::kItems:
        q->clear();
        for (int i = 0; i < combo.ListCount(); ++i) q->addItem(Name(combo.List(i)));
        q->setCurrentIndex(combo.ListIndex());
        // Set after the index, because choosing a row puts that row's text in the edit field,
        // while the model's text may match no row.
        if (q->isEditable()) q->setEditText(Q(combo.Text()));
        break;
      case Property::kItemAdded:
        q->insertItem(item, Name(combo.List(item)));
        break;
      case Property::kItemRemoved:
        q->removeItem(item);
        break;
      case Property::kListIndex:
        q->setCurrentIndex(combo.ListIndex());
        if (q->isEditable()) q->setEditText(Q(combo.Text()));
        break;
      default:
        break;
    }
  }
}

// Shows the window and returns only when it has been hidden or closed, while a nested event loop
// keeps the program running. HideWindow and closeEvent end that loop through modal_loop_.
void FormWindow::RunModal() {
  if (windowModality() != Qt::ApplicationModal) {
    // The model may have shown the window already; modality counts only from a show.
    if (isVisible()) hide();
    setWindowModality(Qt::ApplicationModal);
  }
  show();
  QEventLoop loop;
  modal_loop_ = &loop;
  // A handler run by show may hide the window again before modal_loop_ is set; entering the loop
  // then would wait for a quit that has already gone by.
  if (isVisible()) loop.exec();
  modal_loop_ = nullptr;
  setWindowModality(Qt::NonModal);
}

// Returns at once. While an application-modal window is open, Qt blocks input to others, so a
// window meant to be used over it is made application-modal too.
void FormWindow::ShowModeless(bool over_modal) {
  const Qt::WindowModality want = over_modal ? Qt::ApplicationModal : Qt::NonModal;
  if (windowModality() != want) {
    // The modality of a shown window changes only when it is shown again.
    if (isVisible()) hide();
    setWindowModality(want);
  }
  show();
}

void FormWindow::HideWindow() {
  hide();
  if (modal_loop_) modal_loop_->quit();
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // Close may itself lead to a second close event for this window; that one is accepted without
  // asking the form again.
  if (closing_) {
    event->accept();
    return;
  }
  closing_ = true;
  // The form can refuse by returning false; the window then stays open and a modal run goes on.
  const bool closed = form_.Close(toolkit::CloseReason::kUser);
  closing_ = false;
  if (closed) {
    event->accept();
    if (modal_loop_) modal_loop_->quit();
  } else {
    event->ignore();
  }
}

void FormWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    form_.UserActivated();
  } else if (event->type() == QEvent::WindowStateChange && !syncing_) {
    // Changes that ApplyForm makes under syncing_ do not get here, so they are not reported as the
    // user's.
    toolkit::WindowState s = toolkit::WindowState::kNormal;
    if (windowState() & Qt::WindowMinimized) s = toolkit::WindowState::kMinimized;
    if (windowState() & Qt::WindowMaximized) s = toolkit::WindowState::kMaximized;
    form_.UserChangedWindowState(s);
  }
}

void FormWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Where the user or the window manager put the window: the windows placed beside this
  // one start from here.
  if (syncing_ || !isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
    return;
  // The frame's corner, not the client's, because move also places the frame.
  const QPoint p = frameGeometry().topLeft();
  if (p.x() == form_.Left() && p.y() == form_.Top()) return;
  storing_bounds_ = true;
  form_.UserMoved(p.x(), p.y());
  storing_bounds_ = false;
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  // The client area is watched rather than the window, so the size passed on leaves out the menu
  // bar, as the model's does.
  if (watched == client_ && event->type() == QEvent::Resize && !syncing_) {
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    if (size.width() != form_.Width() || size.height() != form_.Height()) {
      storing_bounds_ = true;
      form_.UserResized(size.width(), size.height());
      storing_bounds_ = false;
    }
    return false;
  }
  Control* control = ControlOfObject(watched);
  if (!control) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
      return HandleKey(*control, watched, event);
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      control->KeyUp.Raise(KeyCodeOf(key->key()), ShiftStateOf(key->modifiers()));
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      // Positions are relative to the widget that got the event, so those of inner parts are not
      // passed on as the control's. The form's own mouse events are left to Qt.
      if (watched != WidgetOf(*control) || control == &form_) return false;
      return HandleMouse(*control, event);
    case QEvent::FocusIn:
      if (watched == WidgetOf(*control)) control->GotFocus.Raise();
      return false;
    case QEvent::FocusOut:
      if (watched == WidgetOf(*control)) control->LostFocus.Raise();
      return false;
    default:
      return false;
  }
}

// Runs one key press through the model before Qt sees it; true keeps it from the widget. With
// KeyPreview the form's handlers come before the control's, first for KeyDown, then for KeyPress.
// Last come the default and cancel buttons.
bool FormWindow::HandleKey(Control& control, QObject* watched, QEvent* event) {
  // The replacement sent further down comes through this filter again; it goes straight to the
  // widget so that no event is raised twice.
  if (resending_key_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const int code = KeyCodeOf(key->key());
  const int shift = ShiftStateOf(key->modifiers());
  const bool on_form = &control == &form_;
  if (form_.KeyPreview() && !on_form) form_.KeyDown.Raise(code, shift);
  control.KeyDown.Raise(code, shift);

  const QString text = key->text();
  // KeyPress covers single characters from 1 to 255. A euro sign, 0x20AC, skips this block.
  if (text.size() == 1 && text[0].unicode() < 256 && text[0].unicode() != 0) {
    int ch = text[0].unicode();
    // Handlers can change ch in place. If 'a' (97) becomes 'A' (65), the widget gets 'A' in its
    // stead; 0 drops the key, and a 0 from the form's preview also keeps it from the control.
    const int typed = ch;
    if (form_.KeyPreview() && !on_form) form_.KeyPress.Raise(ch);
    if (ch != 0) control.KeyPress.Raise(ch);
    if (ch == 0) return true;  // swallowed by the logic
    if (ch != typed) {
      // The logic replaced the character: deliver the replacement instead.
      QKeyEvent replaced(QEvent::KeyPress, key->key(), key->modifiers(), QString(QChar(ch)));
      resending_key_ = true;
      QCoreApplication::sendEvent(watched, &replaced);
      resending_key_ = false;
      return true;
    }
  }
  // Enter and Esc press the form's default and cancel buttons.
  const bool enter = code == toolkit::kKeyReturn && !dynamic_cast<QPlainTextEdit*>(watched);
  // In a multi-line box Enter is left to start a new line. Otherwise the first visible and enabled
  // button marked default or cancel is clicked, and the key goes no further; with none, Qt handles
  // the key.
  if (enter || code == toolkit::kKeyEscape) {
    for (const auto& c : form_.Controls()) {
      if (c->Kind() != ControlKind::kCommandButton || !c->Visible() || !c->Enabled()) continue;
      auto& button = static_cast<toolkit::CommandButton&>(*c);
      if (enter ? button.IsDefault() : button.IsCancel()) {
        button.Click.Raise();
        return true;
      }
    }
  }
  return false;
}

bool FormWindow::HandleMouse(Control& control, QEvent* event) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint p = mouse->position().toPoint();
  const int shift = ShiftStateOf(mouse->modifiers());
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      control.MouseDown.Raise(ToButton(mouse->button()), shift, p.x(), p.y());
      break;
    case QEvent::MouseButtonRelease:
      control.MouseUp.Raise(ToButton(mouse->button()), shift, p.x(), p.y());
      // Qt sends the release to the widget that was pressed, even from outside it. A release at x
      // 60 on a label 50 wide raises MouseUp but no Click.
      if (ClickFromMouse(control.Kind()) && mouse->button() == Qt::LeftButton &&
          WidgetOf(control)->rect().contains(p)) {
        control.Click.Raise();
      }
      break;
    case QEvent::MouseButtonDblClick:
      // Qt sends this event in place of the second press, so a double click raises MouseDown once,
      // and its second release raises MouseUp and Click again.
      if (ClickFromMouse(control.Kind())) control.DblClick.Raise();
      break;
    case QEvent::MouseMove:
      // A move has no button of its own, so the held ones are read from buttons().
      control.MouseMove.Raise(ToButton(mouse->buttons()), shift, p.x(), p.y());
      return false;
    default:
      return false;
  }
  // The click is this control's alone; a frame around it must not see it too.
  return ClickFromMouse(control.Kind());
}

}  // namespace sorbek::gui
