#include "display/graph_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "display/drawing_surface.h"
#include "display/font8x8.h"

namespace howl {
namespace {

constexpr int kWidth = 1025;
constexpr int kHeight = 561;

using Taps = std::array<float, 2048>;
using Spectrum = std::array<float, 2049>;
using Image = std::vector<std::uint8_t>;

struct Label {
  int column, topRow;  // window position of the first cell
  std::string_view text;
  std::uint8_t colour;
};

// The labels by their window position.
constexpr std::array<Label, 21> kLabels{{
    {4, 4, " 20dB", 15},    {4, 74, " 10dB", 15},    {4, 157, "  0dB", 15},
    {4, 237, "-10dB", 15},  {4, 317, "-20dB", 15},   {4, 390, "-30dB", 15},
    {241, 390, "1kHz", 15}, {497, 390, "2kHz", 15},  {753, 390, "3kHz", 15},
    {991, 390, "4kHz", 15}, {4, 404, "0", 15},       {246, 404, "256", 15},
    {502, 404, "512", 15},  {758, 404, "768", 15},   {991, 404, "1024", 15},
    {4, 551, "0ms", 15},    {241, 551, "32ms", 15},  {497, 551, "64ms", 15},
    {753, 551, "96ms", 15}, {984, 551, "128ms", 15}, {820, 4, "hit ESC or ctrl-c to exit", 14},
}};

std::uint8_t& at(Image& image, int column, int row) {
  return image[static_cast<std::size_t>(row) * kWidth + static_cast<std::size_t>(column)];
}
std::uint8_t at(const Image& image, int column, int row) {
  return image[static_cast<std::size_t>(row) * kWidth + static_cast<std::size_t>(column)];
}

bool glyphBit(std::string_view text, int dx, int dy) {
  if (dx < 0 || dy < 0 || dy > 7 || dx >= 8 * static_cast<int>(text.size())) return false;
  const auto code = static_cast<unsigned char>(text[static_cast<std::size_t>(dx / 8)]);
  return ((font8x8()[code][static_cast<std::size_t>(dy)] >> (7 - dx % 8)) & 1) != 0;
}

// Grid of an all-zero picture, by window row and column.
std::uint8_t gridColour(int column, int row) {
  switch (row) {
    case 80:
    case 240:
    case 320:
    case 480:
      return 8;
    case 160:
      return 4;
    case 400:
      return 7;
    default:
      break;
  }
  if (column == 256 || column == 512 || column == 768) return 8;
  if (column % 128 == 0 && column > 0 && column < 1024) return row % 2 == 0 ? 8 : 0;
  return 0;
}

// Background, then each label's black outline (the glyph shifted by one
// pixel in every direction) and the label itself, in table order.
Image expectedPicture(const std::function<std::uint8_t(int, int)>& background) {
  Image image(static_cast<std::size_t>(kWidth) * kHeight);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column)
      at(image, column, row) = background(column, row);
  }
  for (const Label& label : kLabels) {
    const int cells = 8 * static_cast<int>(label.text.size());
    for (int row = label.topRow - 1; row <= label.topRow + 8; ++row) {
      for (int column = label.column - 1; column <= label.column + cells; ++column) {
        const int dx = column - label.column, dy = row - label.topRow;
        bool outline = false;
        for (int ox = -1; ox <= 1; ++ox) {
          for (int oy = -1; oy <= 1; ++oy)
            outline = outline || glyphBit(label.text, dx - ox, dy - oy);
        }
        if (glyphBit(label.text, dx, dy)) {
          at(image, column, row) = label.colour;
        } else if (outline) {
          at(image, column, row) = 0;
        }
      }
    }
  }
  return image;
}

class GraphRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(surface.open(kWidth, kHeight, 8, 1, 0, 0), 0); }

  Image draw() {
    drawResponses(surface, spectrum, taps);
    return surface.pixels();
  }
  void flatSpectrum(float level) {
    spectrum.fill(level);
    spectrum[2048] = 0.0f;
  }
  // Topmost graph y of colour 10 in the given window columns of the upper
  // panel; the floor (160) when the trace lies under the border.
  static int topOfTrace(const Image& image, int firstColumn, int lastColumn) {
    for (int row = 0; row < 400; ++row) {
      for (int column = firstColumn; column <= lastColumn; ++column) {
        if (at(image, column, row) == 10) return 560 - row;
      }
    }
    return 160;
  }
  static bool anyOf(const Image& image, std::uint8_t colour) {
    for (const std::uint8_t p : image) {
      if (p == colour) return true;
    }
    return false;
  }

  DrawingSurface surface;
  Taps taps{};
  Spectrum spectrum{};
};

TEST_F(GraphRendererTest, AllZeroSnapshotShowsOnlyGridAndLabels) {
  flatSpectrum(-190.0f);
  const Image image = draw();
  EXPECT_EQ(image, expectedPicture(gridColour));
  EXPECT_FALSE(anyOf(image, 10));
}

TEST_F(GraphRendererTest, ClearReachesEveryPixelUpToTheWindowEdges) {
  surface.fillBox(0, 0, 1024, 560, 5);
  flatSpectrum(-190.0f);
  EXPECT_EQ(draw(), expectedPicture(gridColour));
}

TEST_F(GraphRendererTest, LabelOutlinesCutThroughTheTrace) {
  // A flat 0 dB response covers the red 0 dB line with the trace; the labels
  // on it keep their black outline and let the trace show between strokes.
  flatSpectrum(0.0f);
  const Image image = draw();
  EXPECT_EQ(image, expectedPicture([](int column, int row) {
              return row == 160 ? std::uint8_t{10} : gridColour(column, row);
            }));
}

TEST_F(GraphRendererTest, LevelsMapToRowsWithTiesToEvenAndAFloor) {
  struct Case {
    float level;
    int y;
  };
  // 8 L + 400 is exact in float for each of these levels.
  for (const Case c :
       {Case{-29.9375f, 160},  // 160.5 rounds to the even 160
        Case{-29.8125f, 162},  // 161.5 rounds to the even 162
        Case{-29.875f, 161}, Case{-30.0f, 160}, Case{-31.0f, 160}, Case{-190.0f, 160},
        Case{-12.5f, 300}, Case{0.0f, 400}, Case{19.9375f, 560}, Case{20.0f, 560}}) {
    flatSpectrum(-100.0f);
    spectrum[600] = c.level;  // bin 600 is plotted at x = 601
    const Image image = draw();
    EXPECT_EQ(topOfTrace(image, 599, 603), c.y) << c.level;
    if (c.y > 160) {
      EXPECT_EQ(at(image, 601, 560 - c.y), 10) << c.level;
    }
  }
}

TEST_F(GraphRendererTest, TwentyDecibelsIsTheTopRowAndAnythingAboveIsClipped) {
  flatSpectrum(20.0f);
  Image image = draw();
  for (int column = 0; column <= 1024; ++column) ASSERT_EQ(at(image, column, 0), 10) << column;

  flatSpectrum(20.1f);
  image = draw();
  EXPECT_FALSE(anyOf(image, 10));
}

TEST_F(GraphRendererTest, FirstSegmentRunsFlatAtBinZeroAndBinKIsAtXKPlusOne) {
  flatSpectrum(-100.0f);
  spectrum[0] = 0.0f;
  spectrum[1023] = 10.0f;
  const Image image = draw();
  EXPECT_EQ(at(image, 0, 160), 10);
  EXPECT_EQ(at(image, 1, 160), 10);
  EXPECT_EQ(at(image, 1024, 80), 10);
  EXPECT_NE(at(image, 1023, 80), 10);
}

TEST_F(GraphRendererTest, ImpulseTraceIsScaledToTheLargestTap) {
  flatSpectrum(-190.0f);
  taps[300] = 2.0f;   // largest magnitude: y = 152
  taps[600] = -2.0f;  // y = 8
  taps[700] = 1.0f;   // half: y = 116
  taps[800] = -1.0f;  // y = 44
  const Image image = draw();
  struct Point {
    int x, y;
  };
  for (const Point p : {Point{300, 152}, Point{600, 8}, Point{700, 116}, Point{800, 44},
                        Point{0, 80}, Point{1024, 80}, Point{450, 80}}) {
    EXPECT_EQ(at(image, p.x, 560 - p.y), 10) << p.x;
  }
  EXPECT_EQ(at(image, 300, 408), 10);
  EXPECT_EQ(at(image, 600, 552), 10);
  for (int row = 401; row < 408; ++row) EXPECT_NE(at(image, 300, row), 10) << row;
  for (int row = 553; row <= 560; ++row) EXPECT_NE(at(image, 600, row), 10) << row;
}

TEST_F(GraphRendererTest, TapRowsRoundToNearest) {
  flatSpectrum(-190.0f);
  taps[0] = 1.0f;
  taps[100] = 0.2f;  // 80 + 14.4 -> 94
  taps[200] = 0.3f;  // 80 + 21.6 -> 102
  const Image image = draw();
  EXPECT_EQ(at(image, 100, 560 - 94), 10);
  EXPECT_NE(at(image, 100, 560 - 95), 10);
  EXPECT_EQ(at(image, 200, 560 - 102), 10);
  EXPECT_NE(at(image, 200, 560 - 103), 10);
}

TEST_F(GraphRendererTest, TapBeyondTheScaleChangesOnlyTheLastColumn) {
  flatSpectrum(-190.0f);
  taps[300] = 1.0f;
  const Image reference = draw();
  taps[1025] = 10.0f;
  const Image image = draw();
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < 1024; ++column) {
      ASSERT_EQ(at(image, column, row), at(reference, column, row)) << column << "," << row;
    }
  }
  // The last segment climbs from the zero line at x = 1024 out of the panel.
  EXPECT_EQ(at(image, 1024, 480), 10);
  EXPECT_EQ(at(image, 1024, 300), 10);
  EXPECT_NE(at(reference, 1024, 300), 10);
}

TEST_F(GraphRendererTest, ZeroScaleLeavesTheImpulseTraceOut) {
  flatSpectrum(-190.0f);
  taps[1025] = 1.0f;  // not part of the scale
  taps[2000] = 1.0f;
  EXPECT_EQ(draw(), expectedPicture(gridColour));
}

TEST_F(GraphRendererTest, NonFiniteValuesDrawWithoutFailing) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();

  // A level that is not a number lies on the floor; an infinite one leaves
  // the window upwards like any level above +20 dB.
  flatSpectrum(-190.0f);
  spectrum[300] = kNan;
  spectrum[600] = kInf;
  spectrum[700] = -kInf;
  Image image = draw();
  EXPECT_EQ(topOfTrace(image, 299, 303), 160);
  EXPECT_EQ(topOfTrace(image, 599, 603), 560);
  EXPECT_EQ(topOfTrace(image, 699, 703), 160);

  // Without a finite scale there is no impulse trace.
  flatSpectrum(-190.0f);
  taps[10] = 1.0f;
  taps[1024] = kNan;
  EXPECT_EQ(draw(), expectedPicture(gridColour));
  taps[1024] = 0.0f;
  taps[20] = kInf;
  EXPECT_EQ(draw(), expectedPicture(gridColour));

  // With a finite scale a tap that is not a number lies on the zero line
  // and a huge tap at 1025 leaves the window.
  taps.fill(0.0f);
  taps[50] = kNan;
  taps[100] = 1e-38f;
  taps[1025] = 3e38f;
  image = draw();
  EXPECT_EQ(at(image, 100, 560 - 152), 10);
  EXPECT_EQ(at(image, 50, 480), 10);
  for (int row = 0; row <= 480; ++row) ASSERT_EQ(at(image, 1024, row), 10) << row;
}

TEST_F(GraphRendererTest, PlotRoutinesMapGraphToWindowCoordinates) {
  plotLine(surface, 10, 0, 10, 0, 3);
  plotFilledBox(surface, 20, 560, 21, 559, 4);
  plotStyledLine(surface, 30, 10, 30, 14, 5, 0xAAAAAAAA);
  plotText(surface, 100, 0, "\xDB", 6);  // full block glyph
  plotTextHalo(surface, 200, 100, ".", 7);
  const Image image = surface.pixels();
  EXPECT_EQ(at(image, 10, 560), 3);
  for (const int column : {20, 21}) {
    EXPECT_EQ(at(image, column, 0), 4);
    EXPECT_EQ(at(image, column, 1), 4);
  }
  for (int row = 546; row <= 550; ++row) EXPECT_EQ(at(image, 30, row), row % 2 == 0 ? 5 : 0) << row;
  // (x, y) is the lower-left pixel of the first cell.
  EXPECT_EQ(at(image, 100, 560), glyphBit("\xDB", 0, 7) ? 6 : 0);
  EXPECT_EQ(at(image, 100, 553), glyphBit("\xDB", 0, 0) ? 6 : 0);
  for (int dy = -1; dy <= 8; ++dy) {
    for (int dx = -1; dx <= 8; ++dx) {
      bool set = false;
      for (int ox = -1; ox <= 1; ++ox) {
        for (int oy = -1; oy <= 1; ++oy) set = set || glyphBit(".", dx - ox, dy - oy);
      }
      ASSERT_EQ(at(image, 200 + dx, 453 + dy), set ? 7 : 0) << dx << "," << dy;
    }
  }
}

TEST_F(GraphRendererTest, RowsFollowTheSurfaceHeight) {
  // On a taller surface the whole picture moves down by the extra rows: the
  // height is asked of the surface, not assumed.
  flatSpectrum(-12.5f);
  taps[300] = 1.0f;
  taps[301] = -0.5f;
  const Image reference = draw();

  constexpr int kExtra = 39;
  DrawingSurface tall;
  ASSERT_EQ(tall.open(kWidth, kHeight + kExtra, 8, 1, 0, 0), 0);
  tall.fillBox(0, 0, kWidth - 1, kHeight + kExtra - 1, 5);
  drawResponses(tall, spectrum, taps);
  const Image image = tall.pixels();
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      ASSERT_EQ(image[static_cast<std::size_t>(row + kExtra) * kWidth +
                      static_cast<std::size_t>(column)],
                at(reference, column, row))
          << column << "," << row;
    }
  }
  // The clear box ends at graph y = 561, one row above the picture.
  EXPECT_EQ(image[static_cast<std::size_t>(kExtra - 1) * kWidth], 0);
  EXPECT_EQ(image[static_cast<std::size_t>(kExtra - 2) * kWidth], 5);
}

}  // namespace
}  // namespace howl
