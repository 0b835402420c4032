// Runs the built `howl picture` on taps files.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "display/drawing_surface.h"
#include "display/fft.h"
#include "display/graph_renderer.h"
#include "display/response_analysis.h"
#include "tools/taps_file.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

// A decaying, delayed impulse response in the dump layout.
std::string realisticDump() {
  // One line per tap, kTapsFileLines lines in all; the first 40 taps are zero (the delay), and
  // from tap 40 on the value is a sine decaying with a time constant of 150 taps.
  std::string text;
  for (std::size_t k = 0; k < kTapsFileLines; ++k) {
    // t counts taps from the end of the delay: t = 0 at k = 40. Taps before 40 are forced to zero
    // and never use it.
    const double t = static_cast<double>(k) - 40.0;
    const double tap = k < 40 ? 0.0 : 0.6 * std::exp(-t / 150.0) * std::sin(0.44 * t + 0.3);
    std::array<char, 64> line{};
    // Leading space, the index left-aligned in 13 columns, one space more for values that are not
    // negative so the digits line up with a minus sign, then %.7g and CRLF. For example k = 0
    // gives " 0", padded to 14 characters, then " 0\r\n".
    std::snprintf(line.data(), line.size(), " %-13zu%s%.7g\r\n", k, tap < 0 ? "" : " ", tap);
    text += line.data();
  }
  return text;
}

// The reference picture: the dump must parse without an error (nullopt), and the result is one
// palette index per pixel, row after row, the same layout the PNG comparison below walks.
std::vector<std::uint8_t> renderInProcess(const std::string& dump) {
  std::array<float, kTapsFileLines> taps{};
  EXPECT_EQ(parseTapsText(dump, taps), std::nullopt);
  std::array<float, 2049> fftRe{}, fftIm{};
  analyseResponse(Fft{}, taps, fftRe, fftIm);
  DrawingSurface surface;
  EXPECT_EQ(surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0);
  drawResponses(surface, fftRe, taps);
  return surface.pixels();
}

// width and height stay 0 when reading fails, so the size assertions stop the test before rgb is
// indexed; rgb holds 3 bytes per pixel.
struct PngImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

PngImage readPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  PngImage result;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return result;
  // PNG_FORMAT_RGB makes libpng convert whatever the file stores (palette, grey, alpha) into 8-bit
  // RGB triples, so each pixel compares directly with a palette colour.
  image.format = PNG_FORMAT_RGB;
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 lets libpng use the default stride, which matches the buffer sized by
  // PNG_IMAGE_SIZE.
  if (png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) == 0) return result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  return result;
}

struct RunResult {
  int status;
  std::string errorText;
};

class PictureCommandTest : public ::testing::Test {
 protected:
  // The random number and the test's name make the directory unique. remove_all first clears any
  // leftover with the same name.
  void SetUp() override {
    // Unique per run: several builds may run this test at the same time.
    dir = fs::temp_directory_path() /
          ("howl_picture_test_" + std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Written in binary so the CRLF line ends of the dump reach the command unchanged.
  fs::path writeFile(const std::string& name, const std::string& content) const {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Only standard error is captured, through a file in the test directory. Every path is quoted
  // for the shell.
  RunResult run(const fs::path& taps, const fs::path& picture) const {
    const fs::path errors = dir / "stderr.txt";
    const std::string command = std::string("\"") + HOWL_BINARY + "\" picture \"" + taps.string() +
                                "\" \"" + picture.string() + "\" 2>\"" + errors.string() + "\"";
    // The raw std::system status is not an exit code on every platform, so the tests compare it
    // with 0 only.
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    return {status,
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }

  fs::path dir;
};

TEST_F(PictureCommandTest, WritesTheSamePictureAsTheInProcessRenderer) {
  const std::string dump = realisticDump();
  const fs::path picture = dir / "picture.png";
  const RunResult result = run(writeFile("out.txt", dump), picture);
  ASSERT_EQ(result.status, 0) << result.errorText;
  EXPECT_EQ(result.errorText, "");

  const PngImage png = readPng(picture);
  ASSERT_EQ(png.width, kSurfaceWidth);
  ASSERT_EQ(png.height, kSurfaceHeight);
  const std::vector<std::uint8_t> expected = renderInProcess(dump);
  const auto& palette = defaultPalette();
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Pixel i of the PNG sits at bytes 3i to 3i+2; it must equal the palette colour of the
    // reference pixel's index.
    const Rgb& c = palette[expected[i]];
    if (png.rgb[3 * i] != c.r || png.rgb[3 * i + 1] != c.g || png.rgb[3 * i + 2] != c.b)
      ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  // Something besides the grid was drawn: both traces are light green.
  std::size_t green = 0;
  // Counts the pixels of palette index 10, the traces' colour. Over 2000 of them rules out a
  // picture that holds only the grid.
  for (const std::uint8_t p : expected) green += p == 10 ? 1 : 0;
  EXPECT_GT(green, 2000u);
  EXPECT_FALSE(fs::exists(dir / "picture.png.partial"));
}

TEST_F(PictureCommandTest, BadInputFailsWithOneLineAndNoPicture) {
  const std::string good = realisticDump();
  const std::size_t line5 = [&] {
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) at = good.find('\n', at) + 1;
    return at;
  }();
  struct Case {
    std::string name;
    std::string content;
    std::string expectedInMessage;
  };
  // short cuts the dump mid-file; long adds a 2049th line; the two line-5 cases replace index 4
  // with a word, or with the wrong index 5; binary junk is a PNG file's opening bytes with two
  // NULs, its length given so the NULs stay.
  const Case cases[] = {
      {"short", good.substr(0, good.size() / 2), "line "},
      {"long", good + " 2048          0\r\n", "line 2049"},
      {"bad value",
       good.substr(0, line5) + " 4             zero\r\n" + good.substr(good.find('\n', line5) + 1),
       "line 5"},
      {"out of order",
       good.substr(0, line5) + " 5             0\r\n" + good.substr(good.find('\n', line5) + 1),
       "line 5"},
      {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1"},
  };
  for (const Case& c : cases) {
    const fs::path picture = dir / (c.name + ".png");
    const RunResult result = run(writeFile(c.name + ".txt", c.content), picture);
    EXPECT_NE(result.status, 0) << c.name;
    EXPECT_NE(result.errorText.find(c.expectedInMessage), std::string::npos)
        << c.name << ": " << result.errorText;
    // The first newline must be the last character: the message is exactly one line.
    EXPECT_EQ(result.errorText.find('\n'), result.errorText.size() - 1)
        << c.name << ": " << result.errorText;
    EXPECT_FALSE(fs::exists(picture)) << c.name;
  }
}

TEST_F(PictureCommandTest, UnusableFilesFailWithoutLeavingAPicture) {
  const fs::path taps = writeFile("out.txt", realisticDump());
  struct Case {
    std::string name;
    fs::path taps, picture;
  };
  const Case cases[] = {
      {"missing taps file", dir / "absent.txt", dir / "a.png"},
      {"taps path is a directory", dir, dir / "b.png"},
      {"picture in a missing directory", taps, dir / "absent" / "c.png"},
      {"picture path is a directory", taps, dir},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.taps, c.picture);
    EXPECT_NE(result.status, 0) << c.name;
    EXPECT_EQ(result.errorText.find('\n'), result.errorText.size() - 1)
        << c.name << ": " << result.errorText;
    // is_regular_file rather than exists: in the last case the picture path is the test directory
    // itself, which exists.
    EXPECT_FALSE(fs::is_regular_file(c.picture)) << c.name;
  }
  // Only .txt files may remain: out.txt and stderr.txt. No picture or side file is left by any
  // failed run.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
  }
}

TEST_F(PictureCommandTest, AFailedRunLeavesAnExistingPictureAlone) {
  // The picture path already holds a file; a failed run must leave its contents as they were.
  const fs::path picture = writeFile("picture.png", "previous picture");
  const RunResult result = run(writeFile("bad.txt", "nonsense\n"), picture);
  EXPECT_NE(result.status, 0);
  std::ifstream in(picture);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "previous picture");
}

}  // namespace
}  // namespace howl
