#pragma once
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"
#include "ui/main/messages.h"

namespace sorbek::ui {

// One topic of the program's help: its context number (0 for the contents page), title
// and text ("\r\n" between paragraphs).
struct HelpTopic {
  int context;
  const char* title;
  const char* text;
};

// Every topic, the contents page first.
const std::vector<HelpTopic>& HelpTopics();
// The topic of a context number, or nullptr.
const HelpTopic* FindHelpTopic(int context);

// The program's help window: the list of topics and the text of the chosen one. Shown
// beside the main window (not modal), so that help can stay open during a run.
class HelpWindow : public HelpViewer {
 public:
  // `owner`: the window beside which help opens (10 pixels right of and 30 below its
  // top-left corner, as the options window does).
  HelpWindow(toolkit::FormHost* host, toolkit::TextRenderer* text,
             const toolkit::Form* owner = nullptr);

  void ShowHelpTopic(const std::string& help_file, int command, int data) override;

  toolkit::Form& GetForm() { return form_; }
  // The context of the topic shown (-1 before any).
  int Shown() const { return shown_; }
  void ShowTopic(int context);

 private:
  toolkit::Form form_{"Help"};
  toolkit::ListBox* topics_ = nullptr;
  toolkit::TextBox* text_ = nullptr;
  const toolkit::Form* owner_ = nullptr;
  int shown_ = -1;
};

}  // namespace sorbek::ui
