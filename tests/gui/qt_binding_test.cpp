/*
 * Checks that toolkit forms and controls and the Qt widgets showing them stay in step in both
 * directions. Typically a test adds controls to a model form, attaches the form to the toolkit and
 * shows it. Model setters are then verified by reading the widgets, and simulated Qt input by
 * reading the model and counting its events. Where a call blocks in a modal loop, a zero-delay
 * timer queued beforehand acts from inside that loop and stores what it sees for checks
 * afterwards. Drawing is tested by comparing pixels or by recording paint regions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/gui/form_window.h"
#include "app/gui/qt_services.h"
#include "app/gui/qt_text_renderer.h"
#include "platform/toolkit/toolkit.h"
#include "tests/testkit/qt_environment.h"

namespace sorbek::gui {
namespace {

using namespace sorbek::toolkit;

// Each test gets a fresh toolkit and a 320 by 240 form. The form is declared after the toolkit, so
// it is destroyed first, while the toolkit still exists.
class QtBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>("NTSorbF");
    form_->Move(0, 0, 320, 240);
  }
  // Looks the control up in the form's window, so the tests call it only after Attach. The result
  // is null when the control is shown by a different widget class than W.
  template <typename W>
  W* WidgetOf(const Control& c) {
    return dynamic_cast<W*>(qt_.forms.WindowOf(*form_)->WidgetOf(c));
  }
  QtToolkit qt_;
  std::unique_ptr<Form> form_;
};

TEST_F(QtBinding, WidgetsMirrorTheModel) {
  Frame& progress = form_->Add<Frame>("Progress");
  progress.Move(10, 10, 200, 100);
  Label& label = form_->Add<Label>("Label", 6);
  label.SetContainer(&progress);
  label.Move(5, 20, 80, 16);
  ListBox& list = form_->Add<ListBox>("lstInuse");
  list.Move(10, 120, 200, 80);
  // What was set before this point has to be picked up on attaching; the changes after Show have
  // to reach live widgets.
  qt_.forms.Attach(*form_);
  form_->Show();

  progress.SetCaption("Defragmenting");
  label.SetCaption("Files");
  label.Move(6, 21, 90, 16);
  list.AddItem("\\A.TXT");
  list.AddItem("\\B.TXT");
  // Index 0 inserts at the front, giving C, A, B. Removing index 1 then drops A, which leaves C
  // and B, with B selected at index 1.
  list.AddItem("\\C.TXT", 0);
  list.RemoveItem(1);
  list.SetListIndex(1);

  auto* frame = WidgetOf<QGroupBox>(progress);
  auto* qlabel = WidgetOf<QLabel>(label);
  auto* qlist = WidgetOf<QListWidget>(list);
  ASSERT_TRUE(frame && qlabel && qlist);
  EXPECT_EQ(frame->title(), "Defragmenting");
  EXPECT_EQ(qlabel->parentWidget(), frame);  // sits in its container
  EXPECT_EQ(qlabel->text(), "Files");
  // Both sides measure from the container: the model's position inside the frame equals the
  // widget's position inside its parent.
  EXPECT_EQ(qlabel->geometry(), QRect(6, 21, 90, 16));
  ASSERT_EQ(qlist->count(), 2);
  EXPECT_EQ(qlist->item(0)->text(), "\\C.TXT");
  EXPECT_EQ(qlist->item(1)->text(), "\\B.TXT");
  EXPECT_EQ(qlist->currentRow(), 1);
  EXPECT_TRUE(qlist->item(1)->isSelected());

  label.SetVisible(false);
  // isHidden reports the label's own state, whereas isVisible would also be false if just a parent
  // were hidden.
  EXPECT_TRUE(qlabel->isHidden());
  form_->SetCaption("Sorbek - C:");
  EXPECT_EQ(qt_.forms.WindowOf(*form_)->windowTitle(), "Sorbek - C:");
  form_->Hide();
  EXPECT_FALSE(qt_.forms.WindowOf(*form_)->isVisible());
}

TEST_F(QtBinding, UserActionsInQtReachTheModelEvents) {
  CommandButton& stop = form_->Add<CommandButton>("Stop");
  stop.Move(10, 10, 80, 24);
  stop.SetCaption("Stop");
  CheckBox& check = form_->Add<CheckBox>("DefragChk", 0);
  check.Move(10, 40, 120, 20);
  check.SetCaption("Boxes");
  TextBox& digits = form_->Add<TextBox>("Txt", 5);
  digits.Move(10, 70, 100, 22);
  ListBox& list = form_->Add<ListBox>("List1", 0);
  list.Move(10, 100, 200, 100);
  list.SetMultiSelect(MultiSelect::kExtended);
  for (const char* s : {"one", "two", "three"}) list.AddItem(s);
  MenuItem& options = form_->Add<MenuItem>("mnuOptions");
  options.SetCaption("&Options");
  MenuItem& boxes = form_->Add<MenuItem>("mnuBoxes");
  boxes.SetParentMenu(&options);
  boxes.SetCaption("Boxes");

  int stops = 0, checks = 0, changes = 0, list_clicks = 0, menu_clicks = 0;
  stop.Click.Connect([&] { ++stops; });
  check.Click.Connect([&] { ++checks; });
  digits.Change.Connect([&] { ++changes; });
  // The handler gets the key by reference, and setting it to 0 swallows it. Of "1a2" only the
  // digits get through, hence two changes.
  digits.KeyPress.Connect([](int& key) {
    if (key < '0' || key > '9') key = 0;
  });
  list.Click.Connect([&] { ++list_clicks; });
  boxes.Click.Connect([&] { ++menu_clicks; });
  qt_.forms.Attach(*form_);
  form_->Show();

  QTest::mouseClick(WidgetOf<QPushButton>(stop), Qt::LeftButton);
  EXPECT_EQ(stops, 1);

  // Clicks near the left edge, on the box itself, because a QCheckBox ignores clicks on the empty
  // space beyond its caption.
  QTest::mouseClick(WidgetOf<QCheckBox>(check), Qt::LeftButton, {}, QPoint(8, 10));
  EXPECT_TRUE(check.Checked());
  EXPECT_EQ(checks, 1);
  check.SetChecked(false);  // and back, from the program
  EXPECT_FALSE(WidgetOf<QCheckBox>(check)->isChecked());

  QTest::keyClicks(WidgetOf<QLineEdit>(digits), "1a2");
  EXPECT_EQ(digits.Text(), "12");  // the swallowed key never reached the box
  EXPECT_EQ(changes, 2);

  auto* qlist = WidgetOf<QListWidget>(list);
  // An item view takes its mouse input on the viewport, and visualItemRect gives coordinates
  // within that viewport.
  QTest::mouseClick(qlist->viewport(), Qt::LeftButton, {},
                    qlist->visualItemRect(qlist->item(0)).center());
  // Ctrl adds the third row without dropping the first, and the list index follows the row clicked
  // last.
  QTest::mouseClick(qlist->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    qlist->visualItemRect(qlist->item(2)).center());
  EXPECT_TRUE(list.Selected(0));
  EXPECT_FALSE(list.Selected(1));
  EXPECT_TRUE(list.Selected(2));
  EXPECT_EQ(list.ListIndex(), 2);
  // Two clicks must give at least two events; further ones are tolerated.
  EXPECT_GE(list_clicks, 2);

  // A click on a label reaches the label, not also the frame it sits in.
  Frame& frame = form_->Add<Frame>("Frame1", 0);
  frame.Move(220, 10, 90, 60);
  Label& label = form_->Add<Label>("Label1", 0);
  label.SetContainer(&frame);
  label.Move(5, 20, 60, 16);
  label.SetCaption("Files");
  int label_clicks = 0, frame_clicks = 0;
  label.Click.Connect([&] { ++label_clicks; });
  frame.Click.Connect([&] { ++frame_clicks; });
  // The frame and label were added after the form was attached and shown, so the window is brought
  // up to date before their widgets are looked up.
  qt_.forms.WindowOf(*form_)->Sync();
  QTest::mouseClick(WidgetOf<QLabel>(label), Qt::LeftButton);
  EXPECT_EQ(label_clicks, 1);
  EXPECT_EQ(frame_clicks, 0);

  boxes.SetChecked(true);
  QAction* action = qt_.forms.WindowOf(*form_)->ActionOf(boxes);
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isChecked());
  boxes.SetEnabled(false);
  EXPECT_FALSE(action->isEnabled());
  // A disabled QAction ignores trigger(), so the item has to be enabled again before the click is
  // tested.
  boxes.SetEnabled(true);
  action->trigger();
  EXPECT_EQ(menu_clicks, 1);
}

TEST_F(QtBinding, PictureBoxShowsItsRaster) {
  PictureBox& map = form_->Add<PictureBox>("picMap");
  map.Move(4, 4, 40, 30);
  qt_.forms.Attach(*form_);
  form_->Show();
  RasterPicture tiles(80, 5, kBlack);
  for (int i = 0; i < 5; ++i) {
    // A blue and white checkerboard in columns 45 to 49 of an otherwise black sheet, so a copy
    // that is shifted by one pixel shows up.
    for (int j = 0; j < 5; ++j) tiles.SetPixel(45 + i, j, (i + j) % 2 ? Rgb(0, 0, 255) : kWhite);
  }
  map.Cls();
  // Copies 4 by 4 pixels at a pitch of 5, to x = 1, 6, 11, 16, 21 and 26, leaving a one-pixel gap
  // between cells.
  for (int k = 0; k < 6; ++k) map.BlockCopy(1 + 5 * k, 15, 4, 4, tiles, 45, 0);
  map.Line(0, 0, 39, 0, Rgb(255, 0, 0));
  QApplication::processEvents();

  // Renders the widget and compares it with the model pixel by pixel. The mask removes the alpha
  // byte, which the model's colours do not carry.
  auto same = [&] {
    const QImage shot = WidgetOf<QWidget>(map)->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(40, 30));
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        if ((shot.pixel(x, y) & 0xFFFFFFu) != *map.Point(x, y)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same());
  // A change of a few cells, shown at once, is what the window then shows.
  map.BlockCopy(6, 15, 4, 4, tiles, 0, 0);
  // The last pixel of the 40 by 30 box, where an update area one pixel too small would miss it.
  // The copy before it puts black over the second cell.
  map.PSet(39, 29, Rgb(0, 255, 0));
  map.Refresh();
  EXPECT_TRUE(same());
}

// A run draws many cells between two event rounds (the map during a defrag): the next round
// repaints every one of them, not only the first.
TEST_F(QtBinding, EveryCellDrawnBetweenTwoEventRoundsIsRepaintedByTheNext) {
  PictureBox& map = form_->Add<PictureBox>("picMap");
  map.Move(4, 4, 300, 200);
  qt_.forms.Attach(*form_);
  form_->Show();
  map.Cls();
  // Gets the paints caused by showing and clearing out of the way, so that the filter installed
  // below records only those for the cells.
  QApplication::processEvents();
  QWidget* widget = WidgetOf<QWidget>(map);

  struct PaintRegions : QObject {
    QRegion painted;
    // Adds up the regions of all paint events, as the round may deliver several. Returning false
    // lets the widget still handle them.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } paints;
  widget->installEventFilter(&paints);
  RasterPicture tiles(80, 5, kBlack);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) tiles.SetPixel(70 + i, j, (i + j) % 2 ? kBlack : kWhite);
  }
  // Far apart and out of order, as a move's source and destination are; more cells than the
  // widget keeps rectangles for.
  std::vector<QRect> cells;
  for (int k = 0; k < 150; ++k) {
    // Keeps x within 5 to 294 and y within 15 to 194, so a 4 by 4 cell always fits in the 300 by
    // 200 box. The first cells land at (5, 15), (42, 68) and (79, 121).
    const int x = (k * 37) % 290 + 5, y = (k * 53) % 180 + 15;
    map.BlockCopy(x, y, 4, 4, tiles, 70, 0);
    cells.emplace_back(x, y, 4, 4);
  }
  QApplication::processEvents();
  widget->removeEventFilter(&paints);
  for (const QRect& cell : cells) {
    EXPECT_TRUE(paints.painted.contains(cell)) << cell.x() << "," << cell.y();
  }
}

TEST_F(QtBinding, ModalFormRunsUntilItsLogicHidesIt) {
  Form dialog("Settings");
  dialog.Move(0, 0, 200, 100);
  CommandButton& ok = dialog.Add<CommandButton>("OK");
  ok.Move(10, 10, 60, 24);
  ok.SetDefault(true);
  // Hiding the form from its own handler is what ends ShowModal.
  ok.Click.Connect([&] { dialog.Hide(); });
  qt_.forms.Attach(dialog);
  bool was_visible = false;
  // Has to be queued before ShowModal, which does not return until the form is hidden. The timer
  // fires once the modal loop runs, and the Return key then presses the button.
  QTimer::singleShot(0, [&] {
    was_visible = qt_.forms.WindowOf(dialog)->isVisible();
    QTest::keyClick(qt_.forms.WindowOf(dialog)->WidgetOf(ok), Qt::Key_Return);
  });
  dialog.ShowModal();
  EXPECT_TRUE(was_visible);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_FALSE(qt_.forms.WindowOf(dialog)->isVisible());
}

TEST_F(QtBinding, CloseRequestGoesThroughQueryUnload) {
  bool keep = true;
  int unloads = 0;
  // The handler decides through cancel: with keep true the first close is refused and both window
  // and form stay visible, with keep false the second goes through.
  form_->QueryUnload.Connect([&](CloseReason r, bool& cancel) {
    EXPECT_EQ(r, CloseReason::kUser);
    cancel = keep;
  });
  form_->Unload.Connect([&] { ++unloads; });
  qt_.forms.Attach(*form_);
  form_->Show();
  FormWindow* window = qt_.forms.WindowOf(*form_);
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(form_->Visible());
  keep = false;
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(form_->Visible());
  // The count spans both requests, so an extra Unload from the refused one would fail here.
  EXPECT_EQ(unloads, 1);
}

TEST_F(QtBinding, MessageBoxAnswersTheButtonPressed) {
  qt_.forms.Attach(*form_);
  form_->Show();
  QString title, text;
  QTimer::singleShot(0, [&] {
    // The box is created inside ShowMessageBox, so the test can reach it only as the active modal
    // widget.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::No)->click();
  });
  const Answer a =
      ShowMessageBox(qt_.message_boxes, form_.get(), "Restart Windows now?\r\nOr later", 36);
  EXPECT_EQ(a, Answer::kNo);
  EXPECT_EQ(title, "Sorbek");
  // The model's CR LF line break arrives in Qt as a single newline.
  EXPECT_EQ(text, "Restart Windows now?\nOr later");
}

TEST_F(QtBinding, UserResizeReachesTheForm) {
  int resizes = 0;
  form_->Resize.Connect([&] { ++resizes; });
  qt_.forms.Attach(*form_);
  form_->Show();
  FormWindow* window = qt_.forms.WindowOf(*form_);
  window->resize(window->width() + 50, window->height() + 20);
  QApplication::processEvents();
  // The form's size is that of the window's client area. Widening the window by 50 therefore takes
  // the form from 320 to 370.
  EXPECT_EQ(form_->Width(), window->Client()->width());
  EXPECT_EQ(form_->Height(), window->Client()->height());
  EXPECT_EQ(form_->Width(), 370);
  EXPECT_GE(resizes, 1);
}

// A window moved by the user or the window manager: the windows placed beside it (the
// options window, help) start from where it really is.
TEST_F(QtBinding, WindowMovesReachTheForm) {
  qt_.forms.Attach(*form_);
  form_->Show();
  FormWindow* window = qt_.forms.WindowOf(*form_);
  window->move(210, 130);
  QApplication::processEvents();
  // The form's position is the outer corner of the window, frame included, unlike its size, which
  // excludes the frame.
  EXPECT_EQ(form_->Left(), window->frameGeometry().left());
  EXPECT_EQ(form_->Top(), window->frameGeometry().top());
  EXPECT_EQ(form_->Left(), 210);
  // The model placing the window moves it.
  form_->Move(40, 50, form_->Width(), form_->Height());
  QApplication::processEvents();
  EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(40, 50));
}

// A window opened from a modal one (help from an options page) comes in front of it and
// takes the input; opened again later without a modal window it is modeless.
TEST_F(QtBinding, WindowShownOverAModalOneIsModalToo) {
  Form page("Settings");
  page.Move(0, 0, 200, 100);
  Form help("Help");
  help.Move(0, 0, 200, 100);
  qt_.forms.Attach(page);
  qt_.forms.Attach(help);
  Qt::WindowModality over_page = Qt::NonModal;
  QWidget* active_modal = nullptr;
  // Runs inside the page's modal loop. The modality is stored before the forms are hidden, since
  // it can't be read back once the loop is over; hiding the page then lets ShowModal return.
  QTimer::singleShot(0, [&] {
    help.Show();
    over_page = qt_.forms.WindowOf(help)->windowModality();
    active_modal = QApplication::activeModalWidget();
    help.Hide();
    page.Hide();
  });
  page.ShowModal();
  EXPECT_EQ(over_page, Qt::ApplicationModal);
  EXPECT_EQ(active_modal, qt_.forms.WindowOf(help));
  // The same form without a modal page around it: the modality from the first showing must not
  // stick.
  help.Show();
  EXPECT_EQ(qt_.forms.WindowOf(help)->windowModality(), Qt::NonModal);
  help.Hide();
}

// Colours set for a control leave Qt's greyed text for its disabled state.
TEST_F(QtBinding, DisabledControlsLookDisabled) {
  CommandButton& ok = form_->Add<CommandButton>("OK");
  ok.Move(10, 10, 60, 24);
  ok.SetBackColour(Rgb(224, 224, 224));
  ok.SetForeColour(kBlack);
  qt_.forms.Attach(*form_);
  form_->Show();
  auto* button = WidgetOf<QPushButton>(ok);
  const QPalette pal = button->palette();
  EXPECT_EQ(pal.color(QPalette::Active, QPalette::ButtonText), QColor(0, 0, 0));
  // Black was set for the text, yet the disabled text must differ from it, while the background
  // colour set above applies in the disabled state as well.
  EXPECT_NE(pal.color(QPalette::Disabled, QPalette::ButtonText),
            pal.color(QPalette::Active, QPalette::ButtonText));
  EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Button), QColor(224, 224, 224));
}

// Text is smoothed: the glyphs' own pixels take the fore colour and their edges blend it
// into the background; nothing is drawn outside the text's box.
TEST_F(QtBinding, QtFontsPrintSmoothedOnlyInsideTheTextBox) {
  gui::QtTextRenderer fonts;
  PictureBox& chart = form_->Add<PictureBox>("Text", 1);
  chart.Move(0, 0, 200, 40);
  chart.SetTextRenderer(&fonts);
  chart.SetForeColour(Rgb(0, 0, 255));
  chart.SetCurrentX(20);
  chart.SetCurrentY(5);
  // The measured size fixes the box that may contain ink: x from 20 to 20 + w - 1, y from 5 to 5 +
  // h - 1. Print must also advance CurrentX by exactly w.
  const int w = chart.TextWidth("Free 42%"), h = chart.TextHeight();
  chart.Print("Free 42%");
  EXPECT_EQ(chart.CurrentX(), 20 + w);
  EXPECT_GT(w, 20);
  int inked = 0, blended = 0;
  const Colour back = chart.BackColour();
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      const Colour c = *chart.Point(x, y);
      if (c == back) continue;
      ASSERT_TRUE(x >= 20 && x < 20 + w && y >= 5 && y < 5 + h) << x << "," << y;
      if (c == Rgb(0, 0, 255)) {
        ++inked;
        continue;
      }
      // Between the background and the fore colour, channel by channel.
      ASSERT_LE(RedOf(c), RedOf(back)) << x << "," << y;
      ASSERT_LE(GreenOf(c), GreenOf(back)) << x << "," << y;
      ASSERT_GE(BlueOf(c), BlueOf(back)) << x << "," << y;
      ASSERT_EQ(RedOf(c), GreenOf(c)) << x << "," << y;  // grey fading into blue
      // A blended pixel whose red is at most half the background's counts as inked too. With a
      // background red of 200, a pixel of 90 counts in both totals and one of 150 only as blended.
      if (RedOf(c) <= RedOf(back) / 2) ++inked;          // mostly the fore colour
      ++blended;
    }
  }
  EXPECT_GT(inked, 10);
  // Dark blended pixels are in both totals, so this holds only if the paler ones outnumber the
  // pixels of pure fore colour. Unsmoothed text would leave blended at 0.
  EXPECT_GT(blended, inked);
}

}  // namespace
}  // namespace sorbek::gui
