// sorbek-cli writes its map pictures with libpng and links neither Qt nor X11: it runs on a
// server without a display or any GUI library installed.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

TEST(CliPicture, LinksNeitherQtNorX11AndWritesTheMapAsPng) {
  const CommandResult ldd = Shell("ldd " + Quote(CliPath()));
  ASSERT_EQ(ldd.status, 0) << ldd.output;
  EXPECT_NE(ldd.output.find("libpng"), std::string::npos) << ldd.output;
  std::istringstream lines(ldd.output);
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_EQ(lower.find("qt"), std::string::npos) << line;
    EXPECT_EQ(lower.find("libx"), std::string::npos) << line;
  }

  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, 16, 20000);
  PutFile(img, "::/A.BIN", Pattern(200000, 1));
  PutFile(img, "::/B.BIN", Pattern(100000, 2));
  Mdel(img, "::/A.BIN");
  PutFile(img, "::/C.BIN", Pattern(300000, 3));  // in two pieces
  const std::string png = dir.File("map.png");
  const CommandResult run = Shell(Quote(CliPath()) + " analyze " + Quote(img) + " --png " +
                                  Quote(png) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  EXPECT_GT(image.width, 100u);
  EXPECT_GT(image.height, 100u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    colours.insert(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  // The legend's grey ground with its captions in black, and the cells' own colours.
  EXPECT_TRUE(colours.count(0xC0C0C0));
  EXPECT_TRUE(colours.count(0x000000));
  EXPECT_GE(colours.size(), 5u);
}

}  // namespace
}  // namespace sorbek::testkit
