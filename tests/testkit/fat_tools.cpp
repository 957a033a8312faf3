/*
 * Runs the command-line tools that make, fill and check FAT images, and reads and writes host
 * files for them. Each tool function builds one shell command line, with paths passed through
 * Quote, and hands it to Shell. Steps that build or change an image go through MustRun, which
 * turns a non-zero exit into a test failure; Mtype and Fsck return what Shell collected, for the
 * caller to judge. PutFile joins both halves: it writes a host file, then copies it in with Mcopy.
 */
#include "tests/testkit/fat_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sorbek::testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorbek-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer. The pointer it returns is
  // into tmpl, hence the copy into path_.
  char* p = mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  // The error_code overload doesn't throw on a failed removal; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single-quoted shell string can't hold a quote, so it is closed, an escaped quote added and
    // a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

CommandResult Shell(const std::string& command) {
  CommandResult r;
  std::string full = command + " 2>&1";
  FILE* f = popen(full.c_str(), "r");
  if (!f) return r;
  std::array<char, 4096> buf;
  // Appending by count keeps zero bytes, which file content read through Mtype may hold. Reading
  // to the end before pclose also keeps the command from blocking on a full pipe.
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.output.append(buf.data(), n);
  int st = pclose(f);
  // Exit codes run from 0 to 255, so -1 can only mean that popen failed or the shell did not exit
  // normally.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

static void MustRun(const std::string& command) {
  CommandResult r = Shell(command);
  // FAIL() returns from this function only, so it must be void, and the calling helper carries on
  // with its next step.
  if (r.status != 0) FAIL() << command << " failed (" << r.status << "):\n" << r.output;
}

void MakeFat(const std::string& image, int fat_bits, uint64_t kib, int cluster_sectors,
             const std::string& extra) {
  // mkfs.fat -C creates the image itself and refuses an existing file, so an earlier one is
  // removed first.
  std::string cmd = "rm -f " + Quote(image) + " && mkfs.fat -C -F " + std::to_string(fat_bits);
  if (cluster_sectors) cmd += " -s " + std::to_string(cluster_sectors);
  cmd += " -i 12345678 " + extra + " " + Quote(image) + " " + std::to_string(kib) + " >/dev/null";
  MustRun(cmd);
}

void MakePartitionedDisk(const std::string& image, uint64_t mib, const std::string& script) {
  MustRun("rm -f " + Quote(image) + " && truncate -s " + std::to_string(mib) + "M " +
          Quote(image));
  // With %s the script is printed as data, so percent signs and backslashes in it reach sfdisk
  // unchanged.
  MustRun("printf %s " + Quote(script) + " | sfdisk -q " + Quote(image) + " >/dev/null");
}

void FormatPartition(const std::string& image, uint64_t start_sector, uint64_t sectors,
                     int fat_bits, const std::string& extra) {
  // The offset is in sectors but the size is in KiB, hence the halving: 2048 sectors of 512 bytes
  // are 1024 KiB. An odd last sector is left out.
  MustRun("mkfs.fat -F " + std::to_string(fat_bits) + " -i 12345678 --offset " +
          std::to_string(start_sector) + " " + extra + " " + Quote(image) + " " +
          std::to_string(sectors / 2) + " >/dev/null");
}

static std::string Mtools(const std::string&) {
  return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
}

void Mmd(const std::string& image, const std::string& dos_path) {
  MustRun(Mtools(image) + "mmd -i " + Quote(image) + " " + Quote(dos_path));
}

void Mcopy(const std::string& image, const std::string& host_file, const std::string& dos_path) {
  // -o overwrites an existing file without asking; a prompt would have no one to answer it.
  MustRun(Mtools(image) + "mcopy -o -i " + Quote(image) + " " + Quote(host_file) + " " +
          Quote(dos_path));
}

std::string Mtype(const std::string& image, const std::string& dos_path) {
  CommandResult r = Shell(Mtools(image) + "mcopy -n -i " + Quote(image) + " " + Quote(dos_path) +
                        " - 2>/dev/null");
  return r.output;
}

void Mdel(const std::string& image, const std::string& dos_path) {
  MustRun(Mtools(image) + "mdel -i " + Quote(image) + " " + Quote(dos_path));
}

void PutFile(const std::string& image, const std::string& dos_path, const std::string& bytes) {
  // The host file is named after the image, so puts onto different images don't collide, while two
  // at once onto the same image would.
  std::string host = image + ".put";
  WriteFile(host, bytes);
  Mcopy(image, host, dos_path);
  std::remove(host.c_str());
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // A xorshift generator whose low byte is taken at each step. Seed 0 starts at x = 1, which
  // becomes 8193, stays so, then becomes 270369, giving 33 as the first byte. A shorter size with
  // the same seed yields a prefix of the longer one.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

CommandResult Fsck(const std::string& image, bool verbose) {
  return Shell(std::string("fsck.fat -n ") + (verbose ? "-v " : "") + Quote(image));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t len) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> out(len);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(len));
  // Cuts the result to what was read: 512 bytes asked for 100 before the end give 100, and a file
  // that can't be opened gives none.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the rest of the file; output alone would truncate
  // it. This mode does not create a missing file.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string CliPath() { return SORBEK_CLI; }

}  // namespace sorbek::testkit
