#include "app/headless/png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>

namespace sorbek::headless {
namespace {

namespace fs = std::filesystem;

class PngWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sorbek_png_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PngWriter, WritesEveryPixelOfThePicture) {
  toolkit::RasterPicture pic(7, 3, toolkit::kWhite);
  for (int x = 0; x < 7; ++x) pic.SetPixel(x, x % 3, toolkit::StandardColour(x + 8));
  pic.SetPixel(6, 2, toolkit::Rgb(1, 2, 3));
  const fs::path path = dir_ / "map.png";
  std::string error;
  ASSERT_TRUE(SavePicturePng(pic, path.string(), &error)) << error;

  QImage back(QString::fromStdString(path.string()), "PNG");
  ASSERT_FALSE(back.isNull());
  ASSERT_EQ(back.width(), 7);
  ASSERT_EQ(back.height(), 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(back.pixel(x, y) & 0xFFFFFFu, *pic.Pixel(x, y)) << x << "," << y;
    }
  }
}

TEST_F(PngWriter, FailuresAreReportedAndLeaveExistingFilesAlone) {
  std::string error;
  EXPECT_FALSE(SavePicturePng(toolkit::RasterPicture(), (dir_ / "empty.png").string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir_ / "empty.png"));

  error.clear();
  const fs::path missing = dir_ / "no" / "such" / "folder" / "map.png";
  EXPECT_FALSE(SavePicturePng(toolkit::RasterPicture(2, 2), missing.string(), &error));
  EXPECT_NE(error.find(missing.string()), std::string::npos);
}

}  // namespace
}  // namespace sorbek::headless
