#pragma once
#include <string>

#include "engine/disk/error_state.h"
#include "ui/main/messages.h"

namespace sorbek::ui {

// The front end's side of the result report: the conditions that end the program, and
// the window that must be visible for the message.
class ResultHost {
 public:
  virtual ~ResultHost() = default;
  // Shows `text` and ends the program (the startup programs are put back first).
  virtual void Terminate(const std::string& text) = 0;
  virtual void MakeVisible() {}
};

// The names that go with two of the causes; each is cleared once reported.
struct ResultNames {
  std::string program_to_close;
  std::string wrong_size_file;
};

// What was reported: the row of the table that matched (12: the run did not fail; 14: a
// full root folder stopped the conversion of lost chains; 15: the host refused a write of
// the image for want of room), the text shown, and the error code the run had recorded.
struct ResultReport {
  int row = 12;
  std::string text;
  std::string code;
  bool terminated = false;
};

// Turns the error state of a finished run into its one message and clears it.
ResultReport ReportResult(engine::ErrorState& err, ResultNames& names, Messages& messages,
                          ResultHost& host);

// The text of the first row that matches, without showing anything (row 12: empty).
ResultReport ComposeResult(const engine::ErrorState& err, const ResultNames& names);

}  // namespace sorbek::ui
