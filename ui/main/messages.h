#pragma once
#include <functional>
#include <string>

#include "engine/disk/error_state.h"
#include "engine/disk/program_state.h"
#include "platform/toolkit/message_box.h"

namespace sorbek::ui {

// The help viewer of the window system. The desktop shows the topic; the command line
// prints it.
class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  // `command` 1: the topic with context number `data`; 3: the contents.
  virtual void ShowHelpTopic(const std::string& help_file, int command, int data) = 0;
};

inline constexpr int kHelpContext = 1;
inline constexpr int kHelpContents = 3;

// Message boxes owned by the main window, the error report and the help file.
class Messages {
 public:
  Messages(toolkit::MessageBoxService& boxes, engine::ProgramState& program)
      : boxes_(boxes), program_(program) {}

  void SetOwner(const toolkit::Form* owner) { owner_ = owner; }
  // What `ReportError` does before its box: release the volume, reset the pointer.
  void SetBeforeErrorBox(std::function<void()> action) { before_error_ = std::move(action); }
  // Where a message goes when nobody is there to see it (`NoUser`): the text, and the
  // answer taken ("" for a message without a question).
  void SetUnattendedSink(std::function<void(const std::string&, const std::string&)> sink) {
    unattended_sink_ = std::move(sink);
  }
  void SetHelp(HelpViewer* viewer, std::string help_file) {
    help_ = viewer;
    help_file_ = std::move(help_file);
  }

  // Answers 1 OK, 2 Cancel, 6 Yes, 7 No. An empty title is "Sorbek". With nobody there
  // (`NoUser`) no box is shown: the text goes to the unattended sink and the answer is
  // `UnattendedAnswer`.
  int ShowMessage(const std::string& text, int style, const std::string& title = "");
  void ReportError(const std::string& text);
  // The failed status of `err` as "An error has been detected" with its Err= and Source=.
  void ReportFailedStatus(const engine::ErrorState& err);
  // Releases the volume and resets the pointer, as `ReportError` does, without a box.
  void ReleaseForReport();
  void ShowHelp(int command, int data);

 private:
  toolkit::MessageBoxService& boxes_;
  engine::ProgramState& program_;
  const toolkit::Form* owner_ = nullptr;
  std::function<void()> before_error_;
  std::function<void(const std::string&, const std::string&)> unattended_sink_;
  HelpViewer* help_ = nullptr;
  std::string help_file_;
};

// The answer a box of `style` takes when nobody is there to answer: OK for a message, and a
// question is answered in the direction that changes nothing and goes no further: No, or
// Cancel; "... Cancel this operation?" is answered Yes.
toolkit::Answer UnattendedAnswer(const std::string& text, int style);
// "OK", "Cancel", "Yes" or "No".
const char* AnswerName(toolkit::Answer answer);

// "\r\nErr=" + message when there is one, then ",  Source=" + code when there is one.
std::string ErrorSuffix(const engine::ErrorState& err);

}  // namespace sorbek::ui
