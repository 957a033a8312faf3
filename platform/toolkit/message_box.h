#pragma once
#include <deque>
#include <string>
#include <vector>

namespace sorbek::toolkit {

class Form;

// Message box styles and answers, with the values of the original platform: a style is
// the sum of a button set, an icon and flags.
namespace mb {
constexpr int kOk = 0;
constexpr int kOkCancel = 1;
constexpr int kYesNoCancel = 3;
constexpr int kYesNo = 4;
constexpr int kButtonsMask = 0x0F;
constexpr int kIconStop = 16;
constexpr int kIconQuestion = 32;
constexpr int kIconExclamation = 48;
constexpr int kIconInformation = 64;
constexpr int kIconMask = 0xF0;
constexpr int kSystemModal = 0x1000;
constexpr int kSetForeground = 0x10000;
constexpr int kTopmost = 0x40000;
}  // namespace mb

enum class Answer { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };

constexpr const char* kDefaultTitle = "Sorbek";

struct MessageBoxRequest {
  const Form* owner = nullptr;
  std::string text;  // may hold "\r" or "\r\n" line breaks
  int style = mb::kOk;
  std::string title = kDefaultTitle;
};

// Shows message boxes and answers the button pressed.
class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual Answer Show(const MessageBoxRequest& request) = 0;
};

// Shows a box; an empty title becomes "Sorbek".
Answer ShowMessageBox(MessageBoxService& service, const Form* owner, const std::string& text,
                      int style = mb::kOk, const std::string& title = "");

// The answers a box of `style` can give, the first being the one Enter gives.
std::vector<Answer> AnswersOf(int style);
// The text with its "\r\n" and "\r" line breaks as "\n".
std::string NormaliseLineBreaks(const std::string& text);

// A message box service for tests: records every request and answers from a script.
// With the script empty it answers the box's first button (OK or Yes). An answer that
// the box cannot give (Cancel on a Yes/No box) is a fault of the test and is reported by
// `ScriptFault`.
class ScriptedMessageBoxes : public MessageBoxService {
 public:
  void Expect(Answer answer) { script_.push_back(answer); }
  Answer Show(const MessageBoxRequest& request) override;

  const std::vector<MessageBoxRequest>& Shown() const { return shown_; }
  size_t PendingAnswers() const { return script_.size(); }
  const std::string& ScriptFault() const { return fault_; }

 private:
  std::deque<Answer> script_;
  std::vector<MessageBoxRequest> shown_;
  std::string fault_;
};

}  // namespace sorbek::toolkit
