#pragma once
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/toolkit/toolkit.h"

namespace sorbek::cli {

// Message boxes on the terminal: messages are printed; a question is answered by --yes
// (always in the direction that goes on), else asked on the terminal, else refused.
class TerminalMessageBoxes : public toolkit::MessageBoxService {
 public:
  // `out` takes the messages and the answers given (stderr when stdout carries JSON).
  explicit TerminalMessageBoxes(bool yes, std::ostream& out = std::cout) : yes_(yes), out_(out) {}
  toolkit::Answer Show(const toolkit::MessageBoxRequest& request) override {
    std::string text = request.text;
    for (size_t i = 0; (i = text.find('\r', i)) != std::string::npos;) {
      const bool pair = i + 1 < text.size() && text[i + 1] == '\n';
      text.replace(i, pair ? 2 : 1, "\n");
    }
    const int icon = request.style & toolkit::mb::kIconMask;
    // Errors and warnings go to stderr, whatever takes the rest.
    if (icon == toolkit::mb::kIconStop || icon == toolkit::mb::kIconExclamation) {
      out_.flush();
      std::cerr << text << "\n";
    } else {
      out_ << text << "\n";
    }
    const int buttons = request.style & toolkit::mb::kButtonsMask;
    const bool yes_no = buttons == toolkit::mb::kYesNo || buttons == toolkit::mb::kYesNoCancel;
    if (buttons == toolkit::mb::kOk) return toolkit::Answer::kOk;
    // "Cancel this operation?" goes on when answered No.
    const bool go_on_is_no = request.text == "Cancel this operation?";
    const toolkit::Answer go_on = yes_no
                                      ? (go_on_is_no ? toolkit::Answer::kNo : toolkit::Answer::kYes)
                                      : toolkit::Answer::kOk;
    const toolkit::Answer stop = yes_no
                                     ? (go_on_is_no ? toolkit::Answer::kYes : toolkit::Answer::kNo)
                                     : toolkit::Answer::kCancel;
    if (yes_) {
      out_ << (go_on == toolkit::Answer::kYes  ? "yes"
               : go_on == toolkit::Answer::kNo ? "no"
                                               : "ok")
           << " (--yes)\n";
      return go_on;
    }
    if (!::isatty(STDIN_FILENO)) {
      out_ << "(no answer without a terminal; give --yes to go on)\n";
      return stop;
    }
    out_ << (yes_no ? "[y/n] " : "[o]k/[c]ancel ") << std::flush;
    std::string line;
    if (!std::getline(std::cin, line) || line.empty()) return stop;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (yes_no) return c == 'y' ? toolkit::Answer::kYes : toolkit::Answer::kNo;
    return c == 'o' ? toolkit::Answer::kOk : toolkit::Answer::kCancel;
  }

 private:
  bool yes_;
  std::ostream& out_;
};

}  // namespace sorbek::cli
