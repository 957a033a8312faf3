#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::testkit {

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a shell command line (named so as not to clash with testing::Test::Run).
CommandResult Shell(const std::string& command);
std::string Quote(const std::string& s);

// mkfs.fat on a new image file of `kib` KiB. `fat_bits` is 12, 16 or 32; `cluster_sectors`
// 0 lets mkfs.fat choose. `extra` goes onto the command line as it is.
void MakeFat(const std::string& image, int fat_bits, uint64_t kib, int cluster_sectors = 0,
             const std::string& extra = "");
// A disk image with an MBR made by sfdisk; `script` is sfdisk's input. The partitions are
// not formatted.
void MakePartitionedDisk(const std::string& image, uint64_t mib, const std::string& script);
// Formats partition `index` (as sfdisk lists it) of a partitioned image with mkfs.fat.
void FormatPartition(const std::string& image, uint64_t start_sector, uint64_t sectors,
                     int fat_bits, const std::string& extra = "");

// mtools on an image (MTOOLS_SKIP_CHECK set). `dos_path` like "::/DIR/FILE.TXT".
void Mmd(const std::string& image, const std::string& dos_path);
void Mcopy(const std::string& image, const std::string& host_file, const std::string& dos_path);
std::string Mtype(const std::string& image, const std::string& dos_path);  // file content
void Mdel(const std::string& image, const std::string& dos_path);
// Writes `bytes` to a host file and copies it onto the image.
void PutFile(const std::string& image, const std::string& dos_path, const std::string& bytes);
// Deterministic content for a file of `size` bytes.
std::string Pattern(size_t size, uint32_t seed);

// fsck.fat -n: status 0 when the volume is clean. `-v` output when verbose.
CommandResult Fsck(const std::string& image, bool verbose = false);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t len);
void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// The sorbek-cli built with the tests.
std::string CliPath();

}  // namespace sorbek::testkit
