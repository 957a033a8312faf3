/*
 * Keeps the help texts in a fixed table and shows them in a form with a topic list on the left and
 * a locked text box on the right. A request enters at ShowHelpTopic, which reduces it to a context
 * number; ShowTopic looks the number up, fills the text box and moves the list selection to match.
 * A click in the list goes through ShowTopic too. The context number is the shared key: it sits in
 * the table, in the list's item data and in shown_.
 */
#include "ui/main/help_window.h"

namespace sorbek::ui {

// The table is a function-local static, built on the first call and kept until the program ends,
// so pointers into it stay valid. The entry with context 0 has to stay, since ShowTopic falls back
// on it without a further null test. Context numbers must differ, because a search stops at the
// first match.
const std::vector<HelpTopic>& HelpTopics() {
  static const std::vector<HelpTopic> topics = {
      {0, "Contents",
       "Sorbek analyses, checks and defragments the FAT drives of your machine.\r\n\r\n"
       "Choose a drive from the Drive menu or with the Previous and Next buttons: Sorbek reads "
       "it and draws its map. Each cell of the map stands for a group of clusters: blue cells "
       "hold files, red ones hold pieces of fragmented files, white ones are free.\r\n\r\n"
       "Check disk (File menu or the toolbar) reads every folder and looks for damage and lost "
       "file fragments. Defragment moves the pieces of each file together and gathers the free "
       "space at the end of the drive. Stop (or Esc) ends a run at the next safe point; every "
       "file stays whole at its old or its new place.\r\n\r\n"
       "The Preferences menu holds the options; pick a topic from the list for each of them."},
      {1140, "Check disk options",
       "Ignore minor errors: when ticked, Sorbek leaves lost file fragments alone and does not "
       "report files whose size does not match their clusters.\r\n\r\n"
       "Ignore FAT signature: when not ticked, a check offers to rewrite a File Allocation "
       "Table signature that does not have the expected value."},
      {491, "Defrag options",
       "Placement: allows larger files to be placed at the bottom of the drive, where they are "
       "less in the way of files that change every day.\r\n\r\n"
       "Exclusions by size: files larger than the number of megabytes given (1 to 999) are not "
       "moved.\r\n\r\n"
       "Exclusions by path: the files and folders listed are never moved. Browse picks a file "
       "of the machine's drives; Add puts the path on the list; Remove takes the selected line "
       "off."},
      {680, "Scheduled defrag",
       "Choose how often the drives selected in the list are defragmented: daily, weekly or "
       "never. Confirming the page with no drive selected turns the schedule off."},
      {1130, "Sharing",
       "Disallow writes keeps other programs from writing to a drive while it is being "
       "defragmented. Allow writes lets them go on; Sorbek notices their writes and starts the "
       "affected work again."},
      {720, "View",
       "Map: Boxes draws each cell of the drive map with a gap around it; Continuous draws the "
       "cells side by side.\r\n\r\n"
       "Display: the size of the main window when Sorbek starts, normal or maximized."},
      {1120, "Batch defrag",
       "Select the drives to defragment one after the other. With Now the drives are "
       "defragmented as soon as you press OK; Apply stores the choices first (OK is enabled "
       "again once they are stored). Close leaves without starting anything."},
      {1490, "Erase free space",
       "Overwrites every free cluster of the chosen drive, so that the contents of deleted "
       "files can no longer be read back. Files are not touched. Close other programs first: "
       "the drive is held while its free space is written."},
      {1200, "Lost file fragments",
       "Lost file fragments are clusters the File Allocation Table marks as used although no "
       "file or folder reaches them.\r\n\r\n"
       "Discard frees them, so that their space can be used again. Convert keeps their data as "
       "files FILE0001.CHK, FILE0002.CHK and so on in the drive's root folder, where you can "
       "look at them and delete them when you no longer need them."},
  };
  return topics;
}

// A plain walk through the table; a number that is not there, such as 5, gives nullptr. The
// pointer leads into the static table, so the caller must not free it.
const HelpTopic* FindHelpTopic(int context) {
  for (const HelpTopic& t : HelpTopics())
    if (t.context == context) return &t;
  return nullptr;
}

HelpWindow::HelpWindow(toolkit::FormHost* host, toolkit::TextRenderer* /*text*/,
                       const toolkit::Form* owner)
    : owner_(owner) {
  form_.SetCaption("Sorbek Help");
  form_.Move(40, 40, 520, 360);
  topics_ = &form_.Add<toolkit::ListBox>("Topics");
  topics_->Move(8, 8, 160, 344);
  for (const HelpTopic& t : HelpTopics()) {
    topics_->AddItem(t.title);
    // NewIndex is the place of the item just added, so this must directly follow AddItem. The
    // click handler reads the context back from here.
    topics_->SetItemData(topics_->NewIndex(), t.context);
  }
  text_ = &form_.Add<toolkit::TextBox>("TopicText");
  text_->SetMultiLine(true);
  text_->SetLocked(true);
  text_->Move(176, 8, 336, 344);
  topics_->Click.Connect([this] {
    const int i = topics_->ListIndex();
    if (i >= 0) ShowTopic(topics_->ItemData(i));
  });
  if (host) form_.SetHost(host);
}

void HelpWindow::ShowTopic(int context) {
  const HelpTopic* topic = FindHelpTopic(context);
  // An unknown context shows the contents page, and shown_ then records 0 rather than the number
  // asked for.
  if (!topic) topic = FindHelpTopic(0);
  shown_ = topic->context;
  text_->SetText(std::string(topic->title) + "\r\n\r\n" + topic->text);
  // Compares with the topic found, not with the argument, so that the fallback selects the
  // contents line.
  for (int i = 0; i < topics_->ListCount(); ++i)
    if (topics_->ItemData(i) == topic->context) topics_->SetListIndex(i);
}

void HelpWindow::ShowHelpTopic(const std::string& /*help_file*/, int command, int data) {
  // For commands other than kHelpContext `data` is not taken as a topic number; they open the
  // contents page.
  ShowTopic(command == kHelpContext ? data : 0);
  // A window already open stays where the user put it.
  if (owner_ && !form_.Visible())
    form_.Move(owner_->Left() + 10, owner_->Top() + 30, form_.Width(), form_.Height());
  form_.Show();
}

}  // namespace sorbek::ui
