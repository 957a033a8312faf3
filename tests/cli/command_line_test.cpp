// sorbek-cli as a user runs it: command lines, their exit codes, and whether the image was
// touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/cli/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

std::string Sha256(const std::string& path) {
  return Shell("sha256sum " + Quote(path) + " | cut -c1-64").output;
}

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

struct Image {
  TempDir dir;
  std::string img = dir.File("f.img");
  Image() {
    MakeFat(img, 12, 1440, 1);
    PutFile(img, "::/A.TXT", Pattern(3000, 1));
    PutFile(img, "::/B.TXT", Pattern(2000, 2));
    Mdel(img, "::/A.TXT");
    PutFile(img, "::/C.TXT", Pattern(9000, 3));  // fragmented around B.TXT
  }
};

TEST(CommandLine, ExitCodesAndUntouchedImages) {
  struct Case {
    std::string line;  // {IMG} is the image
    int status;
    bool image_changes;
    const char* text;  // part of stdout+stderr
  } cases[] = {
      {"", 2, false, "usage: sorbek-cli COMMAND"},
      {"--help", 0, false, "Commands:"},
      {"frobnicate {IMG}", 2, false, "unknown command 'frobnicate'"},
      {"--json info {IMG}", 2, false, "options follow the command"},
      {"info {IMG} --jsno", 2, false, "info: unknown option '--jsno'"},
      {"info {IMG} {IMG}", 2, false, "unexpected operand"},
      {"info {IMG} --partition=0", 2, false, "--partition needs a partition number"},
      {"rate {IMG} --png x.png", 2, false, "unknown option '--png'"},
      {"defrag {IMG} --help", 0, false, "usage: sorbek-cli defrag TARGET"},
      {"defrag --help {IMG}", 0, false, "--huge-limit MB"},
      {"defrag -h --bogus {IMG}", 0, false, "--exclude PATH"},
      {"defrag {IMG} --dry-runn", 2, false, "unknown option '--dry-runn'"},
      {"defrag {IMG} --huge-limit 5 --huge-limit 6", 2, false, "given more than once"},
      {"defrag {IMG} --tb --no-tb", 2, false, "--tb and --no-tb exclude each other"},
      {"defrag {IMG} --huge-limit", 2, false, "--huge-limit needs a value"},
      {"check {IMG} --lost", 16, false, "--lost needs a value"},
      {"check {IMG} --yes=1", 16, false, "--yes takes no value"},
      {"erase-free {IMG} --exclude=X", 2, false, "unknown option '--exclude'"},
      {"machine", 2, false, "machine: name a subcommand"},
      {"machine show --machine", 2, false, "--machine needs a value"},
      {"info {IMG}", 0, false, "FAT12"},
      {"check {IMG}", 0, false, ""},
      // A picture that cannot be saved stops the run before it starts.
      {"defrag {IMG} --png /", 1, false, "--png /: is a folder"},
      {"check {IMG} --png /no/such/folder/m.png", 8, false, "no such folder: /no/such/folder"},
      {"defrag {IMG} --dry-run", 0, false, "Dry run: nothing was written"},
      // One line per step forward for programs: C.TXT's fragment dealt with, out of one.
      {"defrag {IMG} --progress", 0, true, "defragmenting 1 1\n"},
      {"defrag {IMG} --exclude 'C:\\B.TXT' --exclude 'C:\\NONE.TXT'", 0, true,
       "--exclude C:\\NONE.TXT matches no file"},
  };
  Image image;
  for (const Case& c : cases) {
    const std::string line = Replace(c.line, "{IMG}", Quote(image.img));
    SCOPED_TRACE(line);
    const std::string before = Sha256(image.img);
    CommandResult r = Shell(Quote(CliPath()) + " " + line + " </dev/null 2>&1");
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.status == 2 || c.status == 16) {
      // A usage error is one line.
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
    if (!c.image_changes) EXPECT_EQ(Sha256(image.img), before);
  }
  EXPECT_EQ(Fsck(image.img).status, 0) << Fsck(image.img, true).output;
  EXPECT_EQ(Mtype(image.img, "::/C.TXT"), Pattern(9000, 3));
}

// Read-only commands open the image for reading: they work on a write-protected image and
// leave its modification time alone. Writing commands refuse such an image, also as root.
TEST(CommandLine, ReadOnlyCommandsLeaveTheImageAndItsTimeAlone) {
  Image image;
  ASSERT_EQ(Shell("touch -d '2001-02-03 04:05:06.123456789' " + Quote(image.img)).status, 0);
  ASSERT_EQ(Shell("chmod 444 " + Quote(image.img)).status, 0);
  auto mtime = [&] { return Shell("stat -c %y " + Quote(image.img)).output; };
  const std::string before_time = mtime();
  const std::string before = Sha256(image.img);
  for (const char* command : {"info", "analyze", "check", "files", "rate"}) {
    SCOPED_TRACE(command);
    CommandResult r =
        Shell(Quote(CliPath()) + " " + command + " " + Quote(image.img) + " </dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  for (const char* command : {"defrag", "erase-free", "check --lost=discard"}) {
    SCOPED_TRACE(command);
    CommandResult r =
        Shell(Quote(CliPath()) + " " + command + " " + Quote(image.img) + " </dev/null 2>&1");
    EXPECT_EQ(r.status, std::string(command).rfind("check", 0) == 0 ? 8 : 1) << r.output;
    EXPECT_NE(r.output.find("write-protected"), std::string::npos) << r.output;
  }
  EXPECT_EQ(mtime(), before_time);
  EXPECT_EQ(Sha256(image.img), before);
  // Writable again, a read-only command still keeps the time.
  ASSERT_EQ(Shell("chmod 644 " + Quote(image.img)).status, 0);
  EXPECT_EQ(Shell(Quote(CliPath()) + " check " + Quote(image.img) + " </dev/null").status, 0);
  EXPECT_EQ(mtime(), before_time);
}

// An image another program writes, or that the kernel uses through a loop device, is
// refused for writing as a mounted device is; reading it is allowed, with a warning.
TEST(CommandLine, ImagesInUseAreRefusedForWriting) {
  Image image;
  const std::string before = Sha256(image.img);
  const std::string cli = Quote(CliPath()) + " ";
  auto refused = [&](const std::string& why) {
    for (const char* command : {"defrag", "erase-free", "check --lost=discard"}) {
      CommandResult r = Shell(cli + command + " " + Quote(image.img) + " </dev/null 2>&1");
      EXPECT_EQ(r.status, std::string(command).rfind("check", 0) == 0 ? 8 : 1) << r.output;
      EXPECT_NE(r.output.find(why), std::string::npos) << r.output;
    }
    CommandResult r = Shell(cli + "info " + Quote(image.img) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("may be stale"), std::string::npos) << r.output;
    EXPECT_EQ(Sha256(image.img), before);
  };
  {
    SCOPED_TRACE("open for writing");
    const int fd =
        open(image.img.c_str(), O_RDWR | O_CLOEXEC);  // this process is the other program
    ASSERT_GE(fd, 0);
    refused("another program has the image open for writing: process " + std::to_string(getpid()));
    close(fd);
  }
  CommandResult attach = Shell("losetup -f --show -r " + Quote(image.img) + " 2>&1");
  if (attach.status != 0) GTEST_SKIP() << "no loop device to attach: " << attach.output;
  const std::string loop = attach.output.substr(0, attach.output.find('\n'));
  SCOPED_TRACE("attached to " + loop);
  refused("attached to " + loop);
  EXPECT_EQ(Shell("losetup -d " + loop).status, 0);
  EXPECT_EQ(Shell(cli + "defrag " + Quote(image.img) + " </dev/null").status, 0);
}

// A machine.ini line that cannot be understood is reported with its line number.
TEST(CommandLine, MachineIniFaultsNameTheirLine) {
  struct Case {
    std::string ini;
    std::string text;
  } cases[] = {
      {"[machine]\njunk\n", "line 2: cannot be understood: \"junk\""},
      {"[drive 1]\nimage=c.img\n", "line 1: unknown section [drive 1]"},
      {"; comment\n[machine]\nmemory_mb=99999999999999999999\n",
       "line 3: memory_mb=99999999999999999999: expected a whole number from 1 to 4095"},
      {"[machine]\nwindows_version=banana\n", "line 2: windows_version=banana: expected a version"},
      {"[drive C]\nimage=c.img\npartition=abc\n", "line 3: partition=abc: expected a whole"},
      {"image=c.img\n[drive C]\n", "line 1: stands before any [section]; the file is not a"},
      // Any host file may stand behind machine.ini: it is named, its lines never shown.
      {"root:SECRET:0:0\n[machine]\n", "line 1: stands before any [section]; the file is not a"},
      {"[machine]\n" + std::string(300, 'x') + "\n",
       "line 2: cannot be understood: \"" + std::string(80, 'x') + "...\""},
      {"[machine]\nmemroy_mb=64\n", "line 2: unknown setting \"memroy_mb\" in [machine]"},
      {"[drive C]\nimage=c.img\ntype=floppy\n", "line 3: type=floppy: expected fixed or"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    WriteFile(dir.File("machine.ini"), c.ini);
    CommandResult r =
        Shell(Quote(CliPath()) + " machine show --machine " + Quote(dir.Path()) + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("machine.ini " + c.text), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("SECRET"), std::string::npos) << r.output;
  }
}

// Every registered command answers --help on stdout with its usage, and --version the
// project's version.
TEST(CommandLine, EveryCommandHasHelp) {
  for (const cli::CommandSpec& c : cli::AllCommands()) {
    SCOPED_TRACE(c.name);
    CommandResult r = Shell(Quote(CliPath()) + " " + c.name + " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("usage: sorbek-cli " + c.name, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("-h, --help"), std::string::npos);
    EXPECT_FALSE(c.summary.empty());
  }
  CommandResult v = Shell(Quote(CliPath()) + " --version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.output, "sorbek-cli " SORBEK_TEST_VERSION "\n");
}

}  // namespace
}  // namespace sorbek::testkit
