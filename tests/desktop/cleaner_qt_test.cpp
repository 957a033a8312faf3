// The cleaner window of the desktop program on Qt's offscreen platform: opened from the main
// window's menus, driven through its Qt widgets while its modal loop runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

#include "app/gui/desktop_program.h"
#include "app/gui/form_window.h"
#include "platform/running_state.h"
#include "tests/testkit/fat_tools.h"
#include "tests/testkit/qt_environment.h"

namespace sorbek::gui {
namespace {

using testkit::TempDir;

// Plays the user while the program's modal loops run. Each step is tried every few
// milliseconds on the window that is modal at that moment and is done when it answers true.
// A step never blocks: what opens another modal loop (a menu command, a button) is posted.
class User {
 public:
  using Step = std::function<bool(QWidget* modal)>;
  User() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(5);
  }
  void Then(Step step) { steps_.push_back(std::move(step)); }
  bool Done() const { return steps_.empty(); }

 private:
  void Tick() {
    if (steps_.empty()) return;
    if (++ticks_ > 3000) {  // a long while without progress: the test cannot go on
      QWidget* modal = QApplication::activeModalWidget();
      auto* form = dynamic_cast<FormWindow*>(modal);
      std::fprintf(stderr, "cleaner_qt_tests: a step never finished; modal: %s \"%s\"\n",
                   modal ? modal->metaObject()->className() : "none",
                   form ? form->GetForm().Caption().c_str() : "");
      std::abort();
    }
    if (steps_.front()(QApplication::activeModalWidget())) {
      steps_.pop_front();
      ticks_ = 0;
    }
  }
  QTimer timer_;
  std::deque<Step> steps_;
  int ticks_ = 0;
};

void Post(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

// The cleaner window when it is the modal window and its caption begins with `caption`.
FormWindow* Cleaner(QWidget* modal, const std::string& caption) {
  auto* w = dynamic_cast<FormWindow*>(modal);
  if (!w || w->GetForm().Name() != "Xclean") return nullptr;
  return w->GetForm().Caption().rfind(caption, 0) == 0 ? w : nullptr;
}
QListWidget* ListOf(FormWindow* w, int index) {
  return dynamic_cast<QListWidget*>(w->WidgetOf(*w->GetForm().Find("List1", index)));
}
int RowEndingIn(QListWidget* list, const QString& end) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().endsWith(end)) return i;
  return -1;
}
void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, keys,
                    list->visualItemRect(list->item(row)).center());
}
void PostMenu(FormWindow* w, const char* menu, int index) {
  QAction* action = w->ActionOf(*w->GetForm().FindAs<toolkit::MenuItem>(menu, index));
  ASSERT_NE(action, nullptr);
  Post([action] { action->trigger(); });
}
// Answers the message box shown now with `button`, keeping its text.
User::Step Answer(QMessageBox::StandardButton button, QString* text) {
  return [button, text](QWidget* modal) {
    auto* box = dynamic_cast<QMessageBox*>(modal);
    if (!box || !box->button(button)) return false;
    if (text) *text = box->text();
    QAbstractButton* b = box->button(button);
    Post([b] { b->click(); });
    return true;
  };
}

class CleanerQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(program_.Open("", &error)) << error;
    program_.end_process = [](int) {};
    ASSERT_TRUE(program_.Start(""));
    main_ = program_.Qt().forms.WindowOf(program_.Window().GetForm());
    ASSERT_NE(main_, nullptr);
    QCoreApplication::processEvents();
  }
  // Chooses a main-window menu entry; returns when the window it opened is closed.
  void Choose(const char* menu, int index) {
    QAction* action =
        main_->ActionOf(*program_.Window().GetForm().FindAs<toolkit::MenuItem>(menu, index));
    ASSERT_NE(action, nullptr) << menu << index;
    action->trigger();
  }
  std::string Image() {
    for (const auto& d : program_.Window().GetMachine().Drives())
      if (d.letter == 'C') return d.host_path;
    return "";
  }
  platform::RunningState State() {
    platform::RunningState s;
    std::string error;
    EXPECT_TRUE(platform::RunningState::Load(program_.Window().GetMachine().Folder(), &s, &error))
        << error;
    return s;
  }

  TempDir data_;
  DesktopProgram program_;
  FormWindow* main_ = nullptr;
};

TEST_F(CleanerQtTest, EveryListOpensFromItsMenuAndShowsItsRows) {
  const struct {
    const char* menu;
    int index;
    const char* caption;
    int list;  // the list shown
  } lists[] = {
      {"DeleteTemps_", -1, "Temporary files folder (", 1},
      {"Find_", 0, "Files larger than 5MB (", 1},
      {"Find_", 1, "Files not accessed in the last year (", 1},
      {"Dups_", 0, "Similar files - Documents", 0},
      {"Internet_", 0, "Cookies (", 1},
      {"Internet_", 3, "Internet temporary files (", 1},
      {"Internet_", 4, "URL cache (", 0},
      {"Spy_", 0, "Active files", 0},
      {"Spy_", 1, "Active tasks", 0},
      {"Spy_", 2, "Active windows", 0},
      {"Spy_", 3, "Network connections (1)", 1},
      {"Spy_", 4, "Locked files", 0},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.caption);
    User user;
    int rows = -1, model_rows = -2;
    std::string first_row, first_model_row;
    if (std::string(l.menu) == "Find_" && l.index == 0) {
      // The size prompt first: its Ok button starts the search.
      user.Then([](QWidget* modal) {
        FormWindow* w = Cleaner(modal, "Files larger than");
        if (!w || !w->GetForm().Find("Frame1", 3)->Visible()) return false;
        auto* ok = dynamic_cast<QAbstractButton*>(w->WidgetOf(*w->GetForm().Find("LrgCmd", 0)));
        if (!ok) return false;
        Post([ok] { ok->click(); });
        return true;
      });
    }
    user.Then([&](QWidget* modal) {
      FormWindow* w = Cleaner(modal, l.caption);
      if (!w) return false;
      QListWidget* q = ListOf(w, l.list);
      auto& model = *w->GetForm().FindAs<toolkit::ListBox>("List1", l.list);
      if (!q || !q->isVisible() || model.ListCount() == 0) return false;
      rows = q->count();
      model_rows = model.ListCount();
      first_row = q->item(0)->text().toStdString();
      first_model_row = model.List(0);
      PostMenu(w, "File_", 8);  // Exit
      return true;
    });
    Choose(l.menu, l.index);
    EXPECT_TRUE(user.Done());
    EXPECT_EQ(rows, model_rows);
    EXPECT_EQ(first_row, first_model_row);
  }

  // The memory and processor view refreshes until its window is closed.
  User user;
  std::string cpu;
  user.Then([&](QWidget* modal) {
    FormWindow* w = Cleaner(modal, "Memory & CPU usage");
    if (!w) return false;
    auto* label = dynamic_cast<QLabel*>(w->WidgetOf(*w->GetForm().Find("Label1", 7)));
    if (!label || !label->text().endsWith("% usage")) return false;
    cpu = label->text().toStdString();
    Post([w] { w->close(); });
    return true;
  });
  Choose("Spy_", 7);
  EXPECT_TRUE(user.Done());
  EXPECT_FALSE(cpu.empty());
}

TEST_F(CleanerQtTest, DeletedFilesGoToTheRecycleBinAndChosenWindowsClose) {
  const std::string image = Image();
  const std::string content = testkit::Mtype(image, "::/WINDOWS/TEMP/SETUP.LOG");
  User user;
  QString question;
  user.Then([](QWidget* modal) {
    FormWindow* w = Cleaner(modal, "Temporary files folder (");
    if (!w) return false;
    QListWidget* q = ListOf(w, 1);
    const int row = RowEndingIn(q, "\\SETUP.LOG");
    if (row < 0) return false;
    ClickRow(q, row);
    PostMenu(w, "File_", 2);  // Delete
    return true;
  });
  user.Then(Answer(QMessageBox::Yes, &question));
  user.Then([](QWidget* modal) {
    FormWindow* w = Cleaner(modal, "Temporary files folder (");
    if (!w || RowEndingIn(ListOf(w, 1), "\\SETUP.LOG") >= 0) return false;
    PostMenu(w, "File_", 8);
    return true;
  });
  Choose("DeleteTemps_", -1);
  ASSERT_TRUE(user.Done());
  EXPECT_EQ(question.toStdString(), "Are you sure you want to move 1 files to the Recycle bin?");

  // The file is in the Recycle Bin as Windows keeps it there.
  const std::string info2 = data_.File("INFO2");
  testkit::WriteFile(info2, testkit::Mtype(image, "::/RECYCLED/INFO2"));
  const testkit::CommandResult r = testkit::Shell("rifiuti2 -l CP1252 " + testkit::Quote(info2));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("C:\\WINDOWS\\TEMP\\SETUP.LOG"), std::string::npos) << r.output;
  EXPECT_NE(testkit::Mtype(image, "::/RECYCLED/DC3.LOG").find(content), std::string::npos);
  EXPECT_EQ(
      testkit::Shell("mtype -i " + testkit::Quote(image) + " ::/WINDOWS/TEMP/SETUP.LOG").status, 1);
  EXPECT_EQ(testkit::Fsck(image).status, 0) << testkit::Fsck(image, true).output;

  // Two windows chosen for closing: Notepad closes, the DOS prompt stays and is named.
  QString report;
  user.Then([](QWidget* modal) {
    FormWindow* w = Cleaner(modal, "Active windows");
    if (!w) return false;
    QListWidget* q = ListOf(w, 0);
    const int notepad = RowEndingIn(q, "README.TXT - Notepad");
    const int prompt = RowEndingIn(q, "MS-DOS Prompt - EDIT");
    if (notepad < 0 || prompt < 0) return false;
    ClickRow(q, notepad);
    ClickRow(q, prompt, Qt::ControlModifier);
    PostMenu(w, "File_", 2);
    return true;
  });
  user.Then(Answer(QMessageBox::Ok, &report));
  Choose("Spy_", 2);
  ASSERT_TRUE(user.Done());
  EXPECT_EQ(report.toStdString(), "This window did not close:\nMS-DOS Prompt - EDIT");
  bool notepad = false, prompt = false;
  for (const auto& w : State().windows) {
    notepad = notepad || w.title == "README.TXT - Notepad";
    prompt = prompt || w.title == "MS-DOS Prompt - EDIT";
  }
  EXPECT_FALSE(notepad);
  EXPECT_TRUE(prompt);
}

}  // namespace
}  // namespace sorbek::gui
