#include "ui/main/messages.h"

namespace sorbek::ui {

int Messages::ShowMessage(const std::string& text, int style, const std::string& title) {
  toolkit::MessageBoxRequest request;
  request.owner = owner_;
  request.text = text;
  request.title = title.empty() ? toolkit::kDefaultTitle : title;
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
