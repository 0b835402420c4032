/*
 * Writes palette-indexed pictures as PNG files and reads them back through libpng's simplified API
 * to compare RGB values. writePng and writeSurfacePng return an empty string on success and
 * message text on failure. Every file goes into the temporary directory under a name tied to the
 * current test, and the test removes it afterwards.
 */
#include "display/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/drawing_surface.h"

namespace howl {
namespace {

// Prefixing the current test's name keeps tests from sharing or overwriting each other's files.
std::filesystem::path tempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
          name);
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Any read failure yields a Picture of width 0, so the size assertions fail instead of reading a
// short buffer.
Picture readRgb(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Picture out;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return out;
  // This asks libpng to expand palette data to three bytes per pixel. Passing a row stride of 0
  // below means the rows are packed.
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) return {};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

TEST(PngWriter, EveryPixelComesBackThroughThePalette) {
  const int width = 19, height = 7;
  std::vector<std::uint8_t> indices(width * height);
  // 37 is odd and so invertible mod 256, which gives all 133 pixels distinct indices.
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(i * 37 % 256);
  const auto path = tempPath("pattern.png");
  ASSERT_EQ(writePng(path.string(), indices, width, height, defaultPalette()), "");
  const Picture back = readRgb(path);
  ASSERT_EQ(back.width, width);
  ASSERT_EQ(back.height, height);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const Rgb& c = defaultPalette()[indices[i]];
    ASSERT_EQ(back.rgb[3 * i], c.r) << i;
    ASSERT_EQ(back.rgb[3 * i + 1], c.g) << i;
    ASSERT_EQ(back.rgb[3 * i + 2], c.b) << i;
  }
  std::filesystem::remove(path);
}

TEST(PngWriter, SurfacePictureIsWrittenAtItsSize) {
  DrawingSurface surface;
  const auto path = tempPath("surface.png");
  // A surface that has not been opened yields an error text, not an empty file.
  EXPECT_NE(writeSurfacePng(path.string(), surface), "");  // not open yet
  ASSERT_EQ(surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0);
  // This fills the whole top row with colour 4. Byte 3 * 1024 is that row's last pixel, and byte 3
  // * kSurfaceWidth is the first pixel of row 1.
  surface.fillBox(0, 0, 1024, 0, 4);
  surface.drawText(0, 100, "hit ESC or ctrl-c to exit", 14);
  ASSERT_EQ(writeSurfacePng(path.string(), surface), "");
  const Picture back = readRgb(path);
  ASSERT_EQ(back.width, kSurfaceWidth);
  ASSERT_EQ(back.height, kSurfaceHeight);
  EXPECT_EQ(back.rgb[3 * 1024], 170);  // top row red (170, 0, 0)
  EXPECT_EQ(back.rgb[3 * 1024 + 1], 0);
  EXPECT_EQ(back.rgb[3 * kSurfaceWidth], 0);  // row 1 black
  std::filesystem::remove(path);
}

TEST(PngWriter, FailuresAreReportedAsText) {
  const std::vector<std::uint8_t> four(4, 0);
  const std::string unwritable = "/nonexistent-directory/x.png";
  EXPECT_NE(writePng(unwritable, four, 2, 2, defaultPalette()), "");
  // Four indices cannot fill 3 x 2, 0 x 2 or -2 x -2 pictures, so each call must fail.
  EXPECT_NE(writePng(tempPath("x.png").string(), four, 3, 2, defaultPalette()), "");
  EXPECT_NE(writePng(tempPath("x.png").string(), four, 0, 2, defaultPalette()), "");
  EXPECT_NE(writePng(tempPath("x.png").string(), four, -2, -2, defaultPalette()), "");
  // No failed write may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(tempPath("x.png")));
}

}  // namespace
}  // namespace howl
