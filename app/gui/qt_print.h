#pragma once
#include <string>
#include <vector>

namespace sorbek::gui {

// The host's save-file dialog; an empty answer when cancelled.
std::string AskSavePath(const std::string& title);

// Prints lines of text on the default printer; with no printer installed, into a PDF file
// the user names. False on a printer error (a cancelled file name is not one).
bool PrintLines(const std::vector<std::string>& lines);
// Prints lines of text into a PDF file.
bool PrintLinesToPdf(const std::vector<std::string>& lines, const std::string& path);

}  // namespace sorbek::gui
