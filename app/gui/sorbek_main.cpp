#include <QApplication>
#include <cstring>
#include <iostream>
#include <string>

#include "app/gui/desktop_program.h"

namespace {

void Usage() {
  std::cerr << "usage: sorbek [--machine DIR] [ARGUMENT]\n"
               "Shows the drive map of the machine's Windows drive; without --machine the\n"
               "default machine is used (made on first use).\n";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string machine_folder, command_line;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    }
    if (a == "--machine") {
      if (i + 1 >= argc) {
        std::cerr << "sorbek: --machine needs a folder\n";
        return 2;
      }
      machine_folder = argv[++i];
    } else if (a.rfind("--machine=", 0) == 0) {
      machine_folder = a.substr(10);
    } else {
      command_line += (command_line.empty() ? "" : " ") + a;
    }
  }
  sorbek::gui::DesktopProgram program;
  std::string error;
  if (!program.Open(machine_folder, &error)) {
    std::cerr << "sorbek: " << error << "\n";
    return 1;
  }
  // The window's own close (its close box, "Exit") ends the program once it is allowed.
  program.Window().GetForm().Unload.Connect([] { QCoreApplication::quit(); });
  if (!program.Start(command_line)) return program.Window().Terminated() ? 1 : 0;
  return app.exec();
}
