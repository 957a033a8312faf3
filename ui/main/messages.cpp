/*
 * Puts messages, error reports and help requests before the user, or answers in the user's place
 * while `NoUser` is set. ShowMessage is the one path to a box: error reports and the refusal of
 * help in full-screen mode end in it, so they follow the same unattended and topmost rules. Error
 * reports first run the action given to SetBeforeErrorBox.
 */
#include "ui/main/messages.h"

#include <algorithm>
#include <vector>

namespace sorbek::ui {

toolkit::Answer UnattendedAnswer(const std::string& text, int style) {
  const std::vector<toolkit::Answer> answers = toolkit::AnswersOf(style);
  auto offered = [&](toolkit::Answer a) {
    return std::find(answers.begin(), answers.end(), a) != answers.end();
  };
  if (answers.size() == 1) return answers.front();
  const std::string cancel = "Cancel this operation?";
  // The end of the text must match exactly. "Disk busy. Cancel this operation?" gives Yes when
  // that is offered, while one blank after the question mark leads to Cancel or No.
  if (text.size() >= cancel.size() &&
      text.compare(text.size() - cancel.size(), cancel.size(), cancel) == 0 &&
      offered(toolkit::Answer::kYes))
    return toolkit::Answer::kYes;
  return offered(toolkit::Answer::kCancel) ? toolkit::Answer::kCancel : toolkit::Answer::kNo;
}

const char* AnswerName(toolkit::Answer answer) {
  switch (answer) {
    case toolkit::Answer::kOk:
      return "OK";
    case toolkit::Answer::kCancel:
      return "Cancel";
    case toolkit::Answer::kYes:
      return "Yes";
    case toolkit::Answer::kNo:
      return "No";
  }
  return "";
}

int Messages::ShowMessage(const std::string& text, int style, const std::string& title) {
  if (program_.NoUser) {
    const toolkit::Answer answer = UnattendedAnswer(text, style);
    const bool question = toolkit::AnswersOf(style).size() > 1;
    if (unattended_sink_) unattended_sink_(text, question ? AnswerName(answer) : "");
    return static_cast<int>(answer);
  }
  toolkit::MessageBoxRequest request;
  request.owner = owner_;
  request.text = text;
  request.title = title.empty() ? toolkit::kDefaultTitle : title;
  // The flags are added, not or-ed, so `style` must not already contain them.
  request.style =
      style + (program_.FullScreenMode ? toolkit::mb::kTopmost + toolkit::mb::kSystemModal
                                       : toolkit::mb::kSetForeground);
  return static_cast<int>(boxes_.Show(request));
}

void Messages::ReleaseForReport() {
  if (before_error_) before_error_();
}

void Messages::ReportError(const std::string& text) {
  ReleaseForReport();
  ShowMessage(text, toolkit::mb::kIconStop, "");
}

// With a code and no message the result has no line break: code "7" gives ",  Source=7".
std::string ErrorSuffix(const engine::ErrorState& err) {
  std::string s;
  if (!err.message.empty()) s += "\r\nErr=" + err.message;
  if (!err.code.empty()) s += ",  Source=" + err.code;
  return s;
}

void Messages::ReportFailedStatus(const engine::ErrorState& err) {
  if (!err.failed) return;
  ReportError("An error has been detected" + ErrorSuffix(err));
}

void Messages::ShowHelp(int command, int data) {
  if (program_.FullScreenMode) {
    ShowMessage("Help is not available at this time", toolkit::mb::kOk, "");
    return;
  }
  if (help_) help_->ShowHelpTopic(help_file_, command, data);
}

}  // namespace sorbek::ui
