/*
 * Tests saving a raster picture as a PNG by reading the result back with libpng itself, so the
 * writer is not checked against its own idea of the format. Each test works in a temporary folder
 * of its own, where counting the entries reveals leftovers. Success is judged by pixels and file
 * permissions, failure by the error text and by what remains on disk.
 */
#include "app/headless/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace sorbek::headless {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running at the same time apart. Removing the folder after
// each test gives the next one an empty start, which the entry counts rely on.
class PngWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sorbek_png_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The file decoded by libpng's own reader into 0xRRGGBB pixels; empty when it is no PNG.
std::vector<uint32_t> Decode(const fs::path& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Makes libpng convert to three bytes per pixel whatever the file stores. It has to be set
  // before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = int(image.width);
  *height = int(image.height);
  std::vector<uint32_t> out(size_t(image.width) * image.height);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return out;
}

TEST_F(PngWriter, WritesEveryPixelOfThePicture) {
  toolkit::RasterPicture pic(7, 3, toolkit::kWhite);
  // Seven colours running diagonally over a picture that is not square, so swapped axes or rows
  // show up.
  for (int x = 0; x < 7; ++x) pic.SetPixel(x, x % 3, toolkit::StandardColour(x + 8));
  // Three different channel values expose a swapped channel order.
  pic.SetPixel(6, 2, toolkit::Rgb(1, 2, 3));
  const fs::path path = dir_ / "map.png";
  std::string error;
  ASSERT_TRUE(SavePicturePng(pic, path.string(), &error)) << error;

  int w = 0, h = 0;
  const std::vector<uint32_t> back = Decode(path, &w, &h);
  ASSERT_FALSE(back.empty());
  ASSERT_EQ(w, 7);
  ASSERT_EQ(h, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(back[size_t(y) * 7 + size_t(x)], *pic.Pixel(x, y)) << x << "," << y;
    }
  }
}

// A picture saved over an older one replaces it whole, keeps its permissions and leaves
// no temporary file beside it.
TEST_F(PngWriter, ReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "map.png";
  { std::ofstream(path) << "an older file, longer than nothing"; }
  // Set after the file exists, so the process's umask has no influence on the mode compared below.
  chmod(path.c_str(), 0640);
  std::string error;
  ASSERT_TRUE(SavePicturePng(toolkit::RasterPicture(300, 200, toolkit::Rgb(9, 8, 7)),
                             path.string(), &error))
      << error;
  int w = 0, h = 0;
  const std::vector<uint32_t> back = Decode(path, &w, &h);
  ASSERT_EQ(back.size(), 300u * 200u);
  EXPECT_EQ(back.front(), toolkit::Rgb(9, 8, 7));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The one entry is map.png itself; a temporary file left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PngWriter, FailuresAreReportedAndLeaveExistingFilesAlone) {
  std::string error;
  EXPECT_FALSE(SavePicturePng(toolkit::RasterPicture(), (dir_ / "empty.png").string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir_ / "empty.png"));

  error.clear();
  const fs::path missing = dir_ / "no" / "such" / "folder" / "map.png";
  EXPECT_FALSE(SavePicturePng(toolkit::RasterPicture(2, 2), missing.string(), &error));
  // The message has to name the path that could not be written.
  EXPECT_NE(error.find(missing.string()), std::string::npos);

  // A folder in the way: the folder stays, nothing is left beside it.
  fs::create_directory(dir_ / "taken.png");
  error.clear();
  EXPECT_FALSE(SavePicturePng(toolkit::RasterPicture(2, 2), (dir_ / "taken.png").string(), &error));
  EXPECT_NE(error.find("taken.png"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
  // The one entry is the folder taken.png, so the earlier failed saves left nothing here either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sorbek::headless
