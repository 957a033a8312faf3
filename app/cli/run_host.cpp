/*
 * Stands in for the main window when a drive operation runs from a terminal. The engine calls
 * PumpMessages as it works, which redraws progress and turns a pending signal into a stop request;
 * its messages and questions arrive through Show and ShowLostPage. Progress is read back from the
 * labels of the status panel. A progress line may be left open on the terminal, so output to
 * stderr calls EndProgress first.
 */
#include "app/cli/run_host.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "app/cli/linux_hint.h"
#include "platform/display_text.h"
#include "platform/text_output.h"
#include "platform/toolkit/message_box.h"
#include "ui/map/format_size.h"

namespace sorbek::cli {

namespace {

// A signal handler may portably write just this kind of variable; everything else waits for
// PumpMessages.
volatile std::sig_atomic_t g_stop = 0;

void OnInterrupt(int) { g_stop = 1; }

}  // namespace

void InstallStopHandler() {
  // Zeroed flags leave SA_RESTART off, so a signal interrupts a blocking read instead of letting
  // it resume.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // A terminal closing (SIGHUP) and a polite kill (SIGTERM) stop the run as Ctrl-C does,
  // at the next safe point, so the volume is left consistent.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
}

bool StopSignalled() { return g_stop != 0; }
void ClearStopSignal() { g_stop = 0; }

CliRunHost::CliRunHost(engine::ProgramState& program, engine::ErrorState& err, ui::RunLog& log,
                       ui::Settings& settings)
    : program_(program), err_(err), log_(log), settings_(settings) {
  status_controls_.Progress = &progress_frame_;
  // The labels take places 6 to 11 of the panel's controls and form three pairs: even indexes in
  // labels_ hold names, odd ones the values beside them. ShowProgressLine relies on this order.
  for (int i = 0; i < 6; ++i) {
    labels_[i] = std::make_unique<toolkit::Label>("Label", 6 + i);
    status_controls_.Label[6 + i] = labels_[i].get();
  }
}

void CliRunHost::PumpMessages() {
  // The hook runs first, so a stop signal raised from it is acted on in this same call.
  if (yield_hook_) yield_hook_();
  ShowProgressLine();
  // StopRequested makes this happen once per run, though the signal flag itself stays set until
  // ClearStopSignal.
  if (StopSignalled() && !program_.StopRequested) {
    // The Stop button while a run is busy: abort now, and stop at the next pass.
    program_.StopRequested = true;
    err_.abort = true;
    if (sequence_) sequence_->RequestStop();
  }
}

void CliRunHost::LogErrorLine(const std::string& text) {
  if (sequence_)
    sequence_->LogErrorLine(text);
  else
    AddLogLine("* " + text);
}

void CliRunHost::ShowStatusPanel(const std::string& caption, const std::string& name1,
                                 const std::string& name2) {
  status_.ShowStatusPanel(caption, name1, "", name2, "", "");
}

namespace {

// The first whole number of a status value (" 1,234", "12 MB"); -1 for none.
int64_t NumberIn(const std::string& text) {
  int64_t n = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // The first digit replaces the -1. Commas are skipped, so " 1,234" gives 1234, while "12 MB"
      // ends at the space with 12.
      n = (n < 0 ? 0 : n * 10) + (c - '0');
    } else if (c != ',' && n >= 0) {
      break;
    }
  }
  return n;
}

}  // namespace

void CliRunHost::ShowProgressLine() {
  if (!progress_ && !progress_lines_) return;
  const std::string caption = progress_frame_.Caption();
  if (caption.empty()) return;
  // The step as one word, how far it is and, where known, out of how much: the fragments
  // a defragmentation starts with, the free space an erase has to cover.
  std::string step;
  // Programs split the line at spaces, so the step has to be one word: "Checking Drive" becomes
  // "checking-drive".
  for (char c : caption)
    step += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A new step starts from the total set with SetStepTotal, or 0, so the previous step's total
  // does not carry over.
  if (step != current_step_) {
    current_step_ = step;
    step_total_ = step_totals_.count(step) ? step_totals_[step] : 0;
  }
  const int64_t first = NumberIn(labels_[1]->Caption());
  uint64_t done = 0;
  // The highest count seen serves as the total: 40 fragments at first and 28 now give 12 done of
  // 40. If the count rises, the total rises with it.
  if (step == "defragmenting") {
    // The count falls from the fragments there were to none.
    if (first >= 0 && uint64_t(first) > step_total_) step_total_ = uint64_t(first);
    done = first >= 0 ? step_total_ - uint64_t(first) : 0;
  } else if (step == "checking-drive") {
    done = uint64_t(std::max<int64_t>(NumberIn(labels_[3]->Caption()), 0));  // files
  } else {
    done = uint64_t(std::max<int64_t>(first, 0));
  }
  if (progress_lines_) {
    const std::string line =
        step + " " + std::to_string(done) + " " + std::to_string(step_total_);
    // The pump runs far more often than the numbers change, so a line equal to the last one is not
    // repeated.
    if (line != last_progress_line_) {
      last_progress_line_ = line;
      EndProgress();
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    return;
  }
  const uint32_t now = clock_.TickCount();
  // Redraws at most once per 100 ticks, except that a line closed by EndProgress comes back at
  // once. Unsigned subtraction stays right when the tick counter wraps.
  if (progress_open_ && now - last_progress_tick_ < 100) return;
  last_progress_tick_ = now;
  std::string line = caption;
  for (int i = 0; i < 6; i += 2) {
    const std::string& name = labels_[i]->Caption();
    if (!name.empty()) line += "  " + name + labels_[i + 1]->Caption();
  }
  if (step_total_ > 0) {
    // The count can pass the total, so it is capped and the share stays at or below 100%: 12 of 40
    // shows 30%.
    const uint64_t shown = std::min(done, step_total_);
    line += "  (" + std::to_string(shown) + " of " + std::to_string(step_total_) + ", " +
            std::to_string(shown * 100 / step_total_) + "%)";
  }
  // Returns to the line's start and erases it, so a shorter text leaves no remains of a longer
  // one.
  platform::WriteTerminalControl(stderr, "\r\033[K");
  std::fprintf(stderr, "%s", platform::DisplayName(line).c_str());
  std::fflush(stderr);
  progress_open_ = true;
}

void CliRunHost::EndProgress() {
  if (progress_open_) platform::WriteTerminalControl(stderr, "\r\033[K");
  progress_open_ = false;
}

void CliRunHost::ShowWriteNotice(const std::string& text) {
  notices.push_back(text);
  EndProgress();
  std::fprintf(stderr, "%s\n", platform::DisplayText(toolkit::NormaliseLineBreaks(text)).c_str());
}

// The prompt goes to stderr and the answer comes from stdin, so both must be terminals; stdout may
// be redirected.
bool CliRunHost::CanAsk() const { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool CliRunHost::AskTerminal(const std::string& prompt, bool fallback) {
  EndProgress();
  std::fprintf(stderr, "%s [%s] ", platform::DisplayText(prompt).c_str(), fallback ? "Y/n" : "y/N");
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return fallback;
  if (line.empty()) return fallback;
  // The fallback covers empty input alone; any other text not starting with y or Y counts as No.
  return line[0] == 'y' || line[0] == 'Y';
}

// Goes through Show, so the question is recorded and obeys the same answering rules as a message
// box.
bool CliRunHost::AskYesNo(const std::string& text) {
  return Show({nullptr, text, toolkit::mb::kYesNo, toolkit::kDefaultTitle}) ==
         toolkit::Answer::kYes;
}

int CliRunHost::ShowMessage(const std::string& text, int style, const std::string& title) {
  toolkit::MessageBoxRequest r;
  r.text = text;
  r.style = style;
  r.title = title.empty() ? toolkit::kDefaultTitle : title;
  return static_cast<int>(Show(r));
}

toolkit::Answer CliRunHost::Show(const toolkit::MessageBoxRequest& request) {
  // Messages name files of the volume; shown on a terminal they are made harmless.
  const std::string text = platform::DisplayText(toolkit::NormaliseLineBreaks(request.text));
  const int buttons = request.style & toolkit::mb::kButtonsMask;
  const bool question = buttons == toolkit::mb::kYesNo || buttons == toolkit::mb::kYesNoCancel ||
                        buttons == toolkit::mb::kOkCancel;
  if (!question) {
    EndProgress();
    const int icon = request.style & toolkit::mb::kIconMask;
    const bool error = icon == toolkit::mb::kIconStop || icon == toolkit::mb::kIconExclamation;
    FILE* out = error ? stderr : out_;
    // Empties stdout first, so that earlier output keeps its place before a message sent to
    // stderr.
    std::fflush(stdout);
    std::fprintf(out, "%s\n", text.c_str());
    const std::string hint = LinuxHint(request.text, volume_name_);
    if (!hint.empty()) std::fprintf(out, "%s\n", platform::DisplayText(hint).c_str());
    std::fflush(out);
    return toolkit::Answer::kOk;
  }
  questions.push_back(request.text);
  const bool ok_cancel = buttons == toolkit::mb::kOkCancel;
  bool yes = false;
  // An explicit Yes comes before the test for an unattended run, so it holds there too.
  if (answering_ == Answering::kYes) {
    yes = true;
  } else if (answering_ == Answering::kNo || program_.Unattended || !CanAsk()) {
    yes = false;
  } else {
    yes = AskTerminal(text, false);
  }
  EndProgress();
  // Question and answer are printed even when nobody was asked, so the output shows what was
  // decided.
  std::fprintf(stderr, "%s -> %s\n", text.c_str(),
               yes ? (ok_cancel ? "OK" : "Yes") : (ok_cancel ? "Cancel" : "No"));
  // A Yes/No/Cancel box gets No for a refusal, not Cancel; Cancel is returned just for OK/Cancel
  // boxes.
  if (ok_cancel) return yes ? toolkit::Answer::kOk : toolkit::Answer::kCancel;
  return yes ? toolkit::Answer::kYes : toolkit::Answer::kNo;
}

engine::LostChoice CliRunHost::ShowLostPage(int32_t lost_sectors, int32_t lost_chain_count) {
  const engine::LostChoice choice = AskLostChoice(lost_sectors, lost_chain_count);
  if (choice != engine::LostChoice::Leave) repair_chosen = true;
  return choice;
}

engine::LostChoice CliRunHost::AskLostChoice(int32_t lost_sectors, int32_t lost_chain_count) {
  ++lost_pages_shown;
  // A choice named by option beats everything below. Answering Yes in general picks nothing here,
  // since Yes does not say whether to discard or convert.
  if (lost_named_) return lost_choice_;
  if (answering_ == Answering::kNo || program_.Unattended || !CanAsk()) {
    lost_left_unasked = true;
    return engine::LostChoice::Leave;
  }
  EndProgress();
  std::fprintf(stderr, "%s\n",
               toolkit::NormaliseLineBreaks(
                   engine::LostPageText(map::FormatSize(lost_sectors), lost_chain_count))
                   .c_str());
  // Repeats until the answer is understood; an empty line or end of input leaves the chains alone,
  // so the loop cannot spin on a closed stdin.
  while (true) {
    std::fprintf(stderr, "Lost chains: [d]iscard, [c]onvert to files, [l]eave? [l] ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) || line.empty() || line[0] == 'l' || line[0] == 'L')
      return engine::LostChoice::Leave;
    if (line[0] == 'd' || line[0] == 'D') return engine::LostChoice::Discard;
    if (line[0] == 'c' || line[0] == 'C') return engine::LostChoice::Convert;
  }
}

// Records the text and returns, so the process goes on and the caller has to look at `terminated`.
void CliRunHost::Terminate(const std::string& text) {
  terminated = true;
  terminate_text = text;
}

}  // namespace sorbek::cli
