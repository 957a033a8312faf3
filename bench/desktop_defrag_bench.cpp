// The desktop program's defrag of one image, timed from the click to the end of the run,
// with the window shown and painting as it does for a user. Prints the seconds and the
// counts of the run; bench/defrag.sh compares them with the command line on the same image.
// usage: desktop_defrag_bench IMAGE
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/gui/desktop_program.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_defrag_bench IMAGE\n");
    return 2;
  }
  QApplication app(argc, argv);
  sorbek::gui::DesktopProgram program;
  std::string error;
  if (!program.OpenImage(argv[1], 0, &error)) {
    std::fprintf(stderr, "desktop_defrag_bench: %s\n", error.c_str());
    return 1;
  }
  program.end_process = [](int code) { std::exit(code); };
  if (!program.Start("")) return 1;
  app.processEvents();
  sorbek::ui::MainWindow& w = program.Window();
  const auto t0 = std::chrono::steady_clock::now();
  w.DefragDrive();
  const auto t1 = std::chrono::steady_clock::now();
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("seconds %.3f failed %d log_lines %d\n", secs, w.LastRunFailed() ? 1 : 0,
              w.TxtLog ? w.TxtLog->ListCount() : 0);
  return w.LastRunFailed() ? 1 : 0;
}
