/*
 * Builds message box requests and hands them to a service, works out which answers a style allows,
 * and provides the scripted service that replays prepared answers. AnswersOf supplies both the
 * scripted default and the check on a scripted answer.
 */
#include "platform/toolkit/message_box.h"

#include <algorithm>

namespace sorbek::toolkit {

Answer ShowMessageBox(MessageBoxService& service, const Form* owner, const std::string& text,
                      int style, const std::string& title) {
  MessageBoxRequest request;
  request.owner = owner;
  request.text = text;
  request.style = style;
  request.title = title.empty() ? kDefaultTitle : title;
  return service.Show(request);
}

std::vector<Answer> AnswersOf(int style) {
  // The mask removes icon and flags: 36 & 0x0F is 4, giving Yes and No. An unlisted button set
  // counts as OK only.
  switch (style & mb::kButtonsMask) {
    case mb::kOkCancel:
      return {Answer::kOk, Answer::kCancel};
    case mb::kYesNoCancel:
      return {Answer::kYes, Answer::kNo, Answer::kCancel};
    case mb::kYesNo:
      return {Answer::kYes, Answer::kNo};
    default:
      return {Answer::kOk};
  }
}

std::string NormaliseLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Answer ScriptedMessageBoxes::Show(const MessageBoxRequest& request) {
  shown_.push_back(request);
  const std::vector<Answer> possible = AnswersOf(request.style);
  if (script_.empty()) return possible.front();
  const Answer answer = script_.front();
  script_.pop_front();
  // An impossible answer is still used up from the script, and only the first such fault is kept.
  if (std::find(possible.begin(), possible.end(), answer) == possible.end()) {
    if (fault_.empty()) fault_ = "scripted answer not offered by the box: " + request.text;
    return possible.front();
  }
  return answer;
}

}  // namespace sorbek::toolkit
