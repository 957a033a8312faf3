#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/gui/desktop_program.h"
#include "platform/text_output.h"

namespace {

constexpr const char* kUsage =
    "usage: sorbek [--machine DIR] [--partition N] [IMAGE | ARGUMENT]\n"
    "Shows the drive map of the machine's Windows drive; without --machine the default\n"
    "machine is used (made on first use). An image file or block device given instead is\n"
    "opened as drive C: of a machine made on the fly (--partition N picks the partition of\n"
    "a partitioned disk image). The arguments 0, 1, 2 and ^... start the unattended jobs.\n";

// Set when the command line names an unattended job: nobody is there to close a box.
bool g_unattended = false;

// A start-up failure: on stderr for a terminal, and in a box for whoever started the
// program from a desktop (not for an unattended job, which must end on its own).
int Fail(const std::string& text, int code) {
  std::cerr << "sorbek: " << text << "\n";
  if (g_unattended) return code;
  QMessageBox box(QMessageBox::Critical, "Sorbek", QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
  return code;
}

bool IsJobArgument(const std::string& a) {
  return a == "0" || a == "1" || a == "2" || (!a.empty() && a[0] == '^');
}

// An argument that names a disk image or device rather than a job of the program: a path
// that exists, or one that looks like a path (it is then reported missing).
bool NamesImage(const std::string& a) {
  if (a.empty() || IsJobArgument(a)) return false;
  std::error_code ec;
  return std::filesystem::exists(a, ec) || a.find('/') != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file size limit fails with EFBIG and is reported with the volume
  // intact, instead of the signal ending the program in the middle of a move.
  std::signal(SIGXFSZ, SIG_IGN);
  sorbek::platform::FilterStandardStreams();
  QApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--machine" || a == "--partition")
      ++i;  // its value
    else if (IsJobArgument(a))
      g_unattended = true;
  }
  std::string machine_folder, command_line, image;
  int partition = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    auto value = [&](const std::string& name, std::string* out) {
      if (a == name) {
        if (i + 1 >= argc) return false;
        *out = argv[++i];
        return true;
      }
      *out = a.substr(name.size() + 1);
      return true;
    };
    if (a == "--machine" || a.rfind("--machine=", 0) == 0) {
      if (!value("--machine", &machine_folder)) return Fail("--machine needs a folder", 2);
    } else if (a == "--partition" || a.rfind("--partition=", 0) == 0) {
      std::string n;
      if (!value("--partition", &n) || n.empty() ||
          n.find_first_not_of("0123456789") != std::string::npos || n.size() > 2) {
        return Fail("--partition needs a partition number (1-4 primary, 5 on logical)", 2);
      }
      partition = std::stoi(n);
    } else if (a.rfind("--", 0) == 0) {
      std::cerr << kUsage;
      return Fail("unknown option " + a, 2);
    } else if (NamesImage(a)) {
      if (!image.empty()) return Fail("one image at a time: " + image + " and " + a, 2);
      image = a;
    } else {
      command_line += (command_line.empty() ? "" : " ") + a;
    }
  }
  if (!image.empty() && !machine_folder.empty()) {
    return Fail("an image is opened on a machine of its own; leave out --machine", 2);
  }
  if (partition != 0 && image.empty()) return Fail("--partition goes with an image", 2);
  sorbek::gui::DesktopProgram program;
  std::string error;
  const bool opened = image.empty() ? program.Open(machine_folder, &error)
                                    : program.OpenImage(image, partition, &error);
  if (!opened) return Fail(error, 1);
  // The window's own close (its close box, "Exit") ends the program once it is allowed.
  program.Window().GetForm().Unload.Connect([] { QCoreApplication::quit(); });
  if (!program.Start(command_line)) return program.Window().ExitCode();
  const int code = app.exec();
  return code != 0 ? code : program.Window().ExitCode();
}
