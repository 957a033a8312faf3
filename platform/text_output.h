#pragma once
#include <cstdio>
#include <string>
#include <string_view>

// The one rule for every line of text the programs write to a terminal, a pipe or a text
// file of the host: the text is UTF-8, and no byte of it can steer a terminal. Text that
// came from a volume or a machine file (names, INI and batch lines, registry values, window
// titles) may hold anything; it reaches the output as it is and the rule is applied there,
// at the last step, so that no single message can forget it.
//
// - Valid UTF-8 passes, except the C1 controls U+0080 to U+009F.
// - A byte that does not start valid UTF-8 is taken as Windows-1252, the code page the
//   machine's text is kept in, and converted.
// - Control characters (C0 other than line feed and tab, DEL, C1: 9Bh starts a terminal
//   command as ESC [ does) are written as "\x1b" (two hex digits).
namespace sorbek::platform {

// The rule over a stream of bytes written in pieces: a UTF-8 sequence cut between two
// pieces is kept until the next one.
class OutputEscaper {
 public:
  std::string Feed(std::string_view bytes);
  // What is left of a cut sequence, at the end of the stream.
  std::string Finish();

 private:
  std::string pending_;
};

// The rule over one whole text.
std::string EscapeOutput(std::string_view text);

// Puts standard output and standard error (stdio and the C++ streams alike) behind the rule,
// once, at the start of main.
void FilterStandardStreams();

// The program's own terminal commands (a progress line redrawn in place: "\r\033[K") pass
// untouched: written straight to the stream's file after what it holds.
void WriteTerminalControl(std::FILE* stream, std::string_view sequence);

}  // namespace sorbek::platform
