/*
 * Checks DrawingSurface, an in-memory picture of 8-bit palette indices addressed with float
 * coordinates from the top-left, with y growing downwards. The surface draws inclusive filled
 * boxes, 16-bit patterned lines, transparent 8x8 text and a scrolling console. All drawing is
 * clipped to the window and does nothing until open succeeds. The key queue, the key-hit flag used
 * by waitKeyOrTimeout, and the window title work whether or not the surface is open. The tests
 * check lines against a Bresenham reference and text against the glyphs from font8x8.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "display/drawing_surface.h"
#include "display/font8x8.h"

namespace howl {
namespace {

using Point = std::pair<int, int>;  // x, y

class SurfaceTest : public ::testing::Test {
 protected:
  // The fixture opens at the standard size with 8-bit depth and one page.
  void SetUp() override { ASSERT_EQ(surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0), 0); }

  // Every pixel that is not 0, as (x, y).
  std::set<Point> setPixels() const {
    // Collects every non-zero pixel, so tests can compare pixel sets while ignoring colour.
    std::set<Point> out;
    const auto px = surface.pixels();
    for (int y = 0; y < kSurfaceHeight; ++y)
      for (int x = 0; x < kSurfaceWidth; ++x)
        if (px[static_cast<std::size_t>(y * kSurfaceWidth + x)] != 0) out.insert({x, y});
    return out;
  }

  // Each call reads pixels() again, so the result always reflects the latest drawing.
  int at(int x, int y) const {
    return surface.pixels()[static_cast<std::size_t>(y * kSurfaceWidth + x)];
  }

  DrawingSurface surface;
};

TEST_F(SurfaceTest, OpensBlackAtTheRequestedSize) {
  EXPECT_TRUE(surface.isOpen());
  // The size constants used by the fixture are 1025 x 561.
  EXPECT_EQ(surface.screenSize(), std::make_pair(1025, 561));
  const auto px = surface.pixels();
  ASSERT_EQ(px.size(), 1025u * 561u);
  EXPECT_TRUE(setPixels().empty());
}

// open accepts depths 1, 2, 4, 8, 15, 16, 24 and 32 and any page count, including 0 and negative
// counts. It refuses non-positive sides, other depths, a width above kSurfaceMaxSide and a height
// of 2000000000.
TEST(SurfaceOpen, ChecksItsArguments) {
  struct Case {
    int width, height, depth, pages;
    bool ok;
  };
  const Case cases[] = {
      {1025, 561, 8, 1, true},
      {1025, 561, 1, 1, true},
      {1025, 561, 2, 1, true},
      {1025, 561, 4, 1, true},
      {1025, 561, 15, 1, true},
      {1025, 561, 16, 1, true},
      {1025, 561, 24, 1, true},
      {1025, 561, 32, 1, true},
      {1025, 561, 8, 0, true},
      {1025, 561, 8, -3, true},
      {1, 1, 8, 1, true},
      {0, 561, 8, 1, false},
      {1025, 0, 8, 1, false},
      {-1, 561, 8, 1, false},
      {1025, -561, 8, 1, false},
      {1025, 561, 0, 1, false},
      {1025, 561, 3, 1, false},
      {1025, 561, 7, 1, false},
      {1025, 561, 64, 1, false},
      {kSurfaceMaxSide + 1, 561, 8, 1, false},
      {1025, 2000000000, 8, 1, false},
  };
  for (const Case& c : cases) {
    DrawingSurface surface;
    const int result = surface.open(c.width, c.height, c.depth, c.pages, 0, 0);
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " depth " << c.depth << " pages " << c.pages);
    // A refused open must also leave the surface closed.
    EXPECT_EQ(result == 0, c.ok);
    EXPECT_EQ(surface.isOpen(), c.ok);
    if (c.ok) {
      EXPECT_EQ(surface.screenSize(), std::make_pair(c.width, c.height));
    }
  }
}

// On a closed surface the drawing calls do nothing, the size reads (0, 0), there are no pixels,
// and keys still queue.
TEST(SurfaceClosed, DrawingDoesNothingAndKeysStillWork) {
  DrawingSurface surface;
  surface.drawLine(0, 0, 100, 100, 15, 0xFFFF);
  surface.fillBox(0, 0, 100, 100, 15);
  surface.drawText(0, 0, "A", 15);
  surface.printLine("!!! message");
  EXPECT_FALSE(surface.isOpen());
  EXPECT_EQ(surface.screenSize(), std::make_pair(0, 0));
  EXPECT_TRUE(surface.pixels().empty());
  surface.pushKey("\x1b");
  EXPECT_EQ(surface.readKey(), "\x1b");
  // Opening afterwards starts from a black picture.
  ASSERT_EQ(surface.open(16, 16, 8, 1, 0, 0), 0);
  // 16 x 16 = 256 pixels, all black, which shows that the earlier drawing left no trace.
  EXPECT_EQ(surface.pixels(), std::vector<std::uint8_t>(256, 0));
}

// Corners may come in any order. Both ends are included, and the box is clipped to 0..1024 by
// 0..560. For example, (-50, -50)-(3, 2) covers x 0..3 and y 0..2.
TEST_F(SurfaceTest, FillBoxIsInclusiveInAnyCornerOrderAndClips) {
  struct Case {
    float x1, y1, x2, y2;
    int left, top, right, bottom;  // expected inclusive window rectangle
  };
  const Case cases[] = {
      {10, 20, 12, 23, 10, 20, 12, 23},    {12, 23, 10, 20, 10, 20, 12, 23},
      {12, 20, 10, 23, 10, 20, 12, 23},    {5, 5, 5, 5, 5, 5, 5, 5},
      {-50, -50, 3, 2, 0, 0, 3, 2},        {1020, 555, 5000, 9000, 1020, 555, 1024, 560},
      {0, 560, 1025, -1, 0, 0, 1024, 560}, {-1e9f, 1e9f, 1e9f, -1e9f, 0, 0, 1024, 560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    // Clears the window between cases so each case is checked on its own.
    surface.fillBox(0, 0, 1024, 560, 0);
    surface.fillBox(c.x1, c.y1, c.x2, c.y2, 7);
    std::vector<std::uint8_t> expected(1025 * 561, 0);
    for (int y = c.top; y <= c.bottom; ++y)
      for (int x = c.left; x <= c.right; ++x) expected[static_cast<std::size_t>(y * 1025 + x)] = 7;
    EXPECT_EQ(surface.pixels(), expected);
  }
}

TEST_F(SurfaceTest, ClearBoxReachingPastTheEdgesClearsEverything) {
  surface.fillBox(100, 100, 200, 200, 10);
  surface.drawLine(0, 0, 1024, 560, 4, 0xFFFF);
  // A box reaching past all four edges covers the whole window. The later tests use this call to
  // clear the picture.
  surface.fillBox(0, 560, 1025, -1, 0);
  EXPECT_TRUE(setPixels().empty());
}

// These boxes lie wholly left of, right of, above, below or far beyond the window, and none of
// them may set a pixel.
TEST_F(SurfaceTest, BoxesWhollyOutsideDrawNothing) {
  const float boxes[][4] = {{-10, 0, -1, 560},
                            {1025, 0, 2000, 560},
                            {0, -5, 1024, -1},
                            {0, 561, 1024, 600},
                            {1e9f, 1e9f, 2e9f, 2e9f}};
  for (const auto& b : boxes) surface.fillBox(b[0], b[1], b[2], b[3], 15);
  EXPECT_TRUE(setPixels().empty());
}

// Straightforward Bresenham walk over every step, the reference for the
// clipped renderer: pixel k is k steps along the longer axis and
// round(k * minor / major) along the shorter one.
std::vector<Point> referenceLine(int x1, int y1, int x2, int y2) {
  // Produces pixels in drawing order from the first point, so styledPoints can count the style
  // phase. A zero-length line gives one point.
  std::vector<Point> out;
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
  const int steps = std::max(dx, dy);
  for (int k = 0; k <= steps; ++k) {
    const int along = k;
    // floor(v + 0.5) rounds halves up. For (100, 100)-(103, 140), step k = 7 moves 7 * 3 / 40 =
    // 0.525, which rounds to 1 column.
    const int across =
        steps == 0
            ? 0
            : static_cast<int>(std::floor(static_cast<double>(k) * std::min(dx, dy) / steps + 0.5));
    // When dx equals dy the x branch is used, and on a diagonal both branches give the same
    // points.
    if (dx >= dy)
      out.push_back({x1 + sx * along, y1 + sy * across});
    else
      out.push_back({x1 + sx * across, y1 + sy * along});
  }
  return out;
}

std::set<Point> styledPoints(const std::vector<Point>& line, std::uint16_t style) {
  std::set<Point> out;
  for (std::size_t k = 0; k < line.size(); ++k) {
    // Pixel k uses bit 15 - (k mod 16), so the top bit lights the first pixel and the pattern
    // repeats every 16 pixels. For example, 0xAAAA lights pixels 0, 2, 4 and so on.
    const bool on = (style >> (15 - (k % 16))) & 1;
    const auto [x, y] = line[k];
    // The window test comes after the style bit is chosen, so pixels outside the window still use
    // up pattern bits.
    if (on && x >= 0 && x < kSurfaceWidth && y >= 0 && y < kSurfaceHeight) out.insert(line[k]);
  }
  return out;
}

// The line covers 401 rows, an odd count, so the alternating pattern lands on the even rows from
// either end.
TEST_F(SurfaceTest, DottedVerticalLineSetsEverySecondRowFromEitherEnd) {
  std::set<Point> expected;
  for (int y = 0; y <= 400; y += 2) expected.insert({128, y});

  surface.drawLine(128, 400, 128, 0, 8, 0xAAAA);
  EXPECT_EQ(setPixels(), expected);

  surface.fillBox(0, 560, 1025, -1, 0);
  surface.drawLine(128, 0, 128, 400, 8, 0xAAAA);
  EXPECT_EQ(setPixels(), expected);
}

TEST_F(SurfaceTest, LinesIncludeBothEndsWithOnePixelPerStep) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {10, 50, 30, 50},     {30, 50, 10, 50},      // horizontal
      {10, 10, 40, 40},     {40, 10, 10, 40},      // diagonals
      {100, 100, 103, 140}, {103, 140, 100, 100},  // steep
      {200, 300, 260, 290}, {260, 290, 200, 300},  // shallow
      {7, 7, 7, 7},                                // a single point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
    surface.fillBox(0, 560, 1025, -1, 0);
    surface.drawLine(c.x1, c.y1, c.x2, c.y2, 10, 0xFFFF);
    const auto line = referenceLine(c.x1, c.y1, c.x2, c.y2);
    const auto pixels = setPixels();
    EXPECT_EQ(pixels, std::set<Point>(line.begin(), line.end()));
    EXPECT_TRUE(pixels.count({c.x1, c.y1}));
    EXPECT_TRUE(pixels.count({c.x2, c.y2}));
    // Exactly one pixel per step along the longer axis, plus one for the start.
    EXPECT_EQ(pixels.size(),
              static_cast<std::size_t>(std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1));
    EXPECT_EQ(at(c.x1, c.y1), 10);
  }
}

TEST_F(SurfaceTest, StyleIsCountedFromTheFirstPointAndCutTo16Bits) {
  struct Case {
    int x1, y1, x2, y2;
    std::uint32_t style;
  };
  // 41 pixels is an odd count, so 0xAAAA lights the same set reversed, while 42 pixels give a
  // mirrored set. The 32-bit styles keep only their low 16 bits: 0xAAAAAAAA acts as 0xAAAA,
  // 0x1234FFFF acts as solid, and 0x0000 draws nothing.
  const Case cases[] = {
      {0, 10, 40, 10, 0xAAAA},  {40, 10, 0, 10, 0xAAAA},  // odd count of pixels: same set
      {0, 10, 41, 10, 0xAAAA},  {41, 10, 0, 10, 0xAAAA},  // even count: mirrored sets
      {3, 3, 50, 30, 0xF0F0},   {50, 30, 3, 3, 0xF0F0},       {5, 200, 5, 240, 0x8001},
      {5, 240, 5, 200, 0x0001}, {0, 10, 41, 10, 0xAAAAAAAAu}, {0, 10, 41, 10, 0x1234FFFFu},
      {0, 10, 41, 10, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2
                                    << " style " << std::hex << c.style);
    surface.fillBox(0, 560, 1025, -1, 0);
    surface.drawLine(c.x1, c.y1, c.x2, c.y2, 8, c.style);
    EXPECT_EQ(setPixels(), styledPoints(referenceLine(c.x1, c.y1, c.x2, c.y2),
                                        static_cast<std::uint16_t>(c.style)));
  }
}

// Clipping may drop pixels but must not shift the pattern. Each case is checked against the
// unclipped reference, filtered to the window.
TEST_F(SurfaceTest, LinesAreClippedWithTheirStylePhaseKept) {
  struct Case {
    int x1, y1, x2, y2;
    std::uint16_t style;
  };
  const Case cases[] = {
      {-20, 5, 30, 5, 0xAAAA},          // starts left of the window
      {1000, 100, 1100, 120, 0xCCCC},   // leaves on the right
      {1024, 0, 1025, 560, 0xFFFF},     // steep, last column only partly in
      {500, -300, 510, 900, 0xAAAA},    // crosses top and bottom
      {-100, -100, 1200, 700, 0xF00F},  // corner to corner beyond the window
      {1030, 10, 2000, 10, 0xFFFF},     // wholly outside
      {1024, 300, 1025, 301, 0xFFFF},   // the renderer's last segment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
    surface.fillBox(0, 560, 1025, -1, 0);
    surface.drawLine(c.x1, c.y1, c.x2, c.y2, 10, c.style);
    EXPECT_EQ(setPixels(), styledPoints(referenceLine(c.x1, c.y1, c.x2, c.y2), c.style));
  }
}

// Huge and non-finite coordinates must neither crash nor misdraw. Lines of colour 10 may leave
// pixels, but every primitive given a NaN uses colour 15 and must draw nothing.
TEST_F(SurfaceTest, FarOutsideAndNonFiniteCoordinatesAreSafe) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A horizontal line through the window from far away keeps its row.
  surface.drawLine(-1e9f, 100, 1e9f, 100, 10, 0xFFFF);
  std::set<Point> row;
  for (int x = 0; x < kSurfaceWidth; ++x) row.insert({x, 100});
  EXPECT_EQ(setPixels(), row);

  surface.fillBox(0, 560, 1025, -1, 0);
  // These long diagonals and lines through infinity may set pixels only along their clipped paths,
  // and only in colour 10.
  surface.drawLine(1e9f, -1e9f, -1e9f, 1e9f, 10, 0xFFFF);
  surface.drawLine(-inf, -inf, inf, inf, 10, 0xFFFF);
  surface.drawLine(3.4e38f, 0, -3.4e38f, 0, 10, 0xFFFF);
  surface.drawText(-1e9f, 1e9f, "far", 15);
  surface.drawText(inf, 0, "far", 15);
  surface.fillBox(nan, 0, 10, 10, 15);
  surface.drawLine(nan, 0, 10, 10, 15, 0xFFFF);
  surface.drawText(0, nan, "nan", 15);
  for (const auto& [x, y] : setPixels()) EXPECT_EQ(at(x, y), 10);  // no NaN primitive drew
  // An infinite box clips to the whole window.
  surface.fillBox(-inf, -inf, inf, inf, 4);
  EXPECT_EQ(at(0, 0), 4);
  EXPECT_EQ(at(1024, 560), 4);
}

// Byte r of a glyph is cell row r with the top bit on the left. (x, y) is the top-left pixel of
// the cell.
std::set<Point> glyphPoints(unsigned char code, int x, int y) {
  std::set<Point> out;
  const Glyph8x8& g = font8x8()[code];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if ((g[static_cast<std::size_t>(r)] >> (7 - c)) & 1) out.insert({x + c, y + r});
  return out;
}

TEST_F(SurfaceTest, TextSetsOnlyGlyphPixelsOverWhatWasThere) {
  // This box is exactly the three 8 x 8 cells of "Ab1", so every pixel that is not part of a glyph
  // must stay 7.
  surface.fillBox(100, 200, 131, 207, 7);
  surface.drawText(100, 200, "Ab1", 14);
  std::set<Point> glyphs;
  for (int i = 0; i < 3; ++i)
    glyphs.merge(glyphPoints(static_cast<unsigned char>("Ab1"[i]), 100 + 8 * i, 200));
  ASSERT_FALSE(glyphs.empty());
  for (int y = 200; y < 208; ++y) {
    for (int x = 100; x < 132; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(at(x, y), glyphs.count({x, y}) ? 14 : 7);
    }
  }
  // The pixel left of the box is still black.
  EXPECT_EQ(at(99, 200), 0);
}

TEST_F(SurfaceTest, TextIsClippedAtEveryEdge) {
  struct Case {
    int x, y;
  };
  // At x = -13 the first cell is wholly outside and the second covers x -5..2. The other cases cut
  // cells at the right, top, bottom and corners.
  const Case cases[] = {{-13, 100}, {1020, 100}, {300, -5}, {300, 557}, {-20, -6}, {1021, 558}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    surface.fillBox(0, 560, 1025, -1, 0);
    surface.drawText(c.x, c.y, "HWX#", 15);
    std::set<Point> expected;
    for (int i = 0; i < 4; ++i)
      for (const auto& p : glyphPoints(static_cast<unsigned char>("HWX#"[i]), c.x + 8 * i, c.y))
        if (p.first >= 0 && p.first < kSurfaceWidth && p.second >= 0 && p.second < kSurfaceHeight)
          expected.insert(p);
    EXPECT_EQ(setPixels(), expected);
  }
}

// Characters 33..126 each have a non-empty glyph, the space glyph is empty, and O is distinct from
// zero.
TEST(Font, PrintableAsciiHasGlyphs) {
  for (int c = 33; c <= 126; ++c) {
    const Glyph8x8& g = font8x8()[static_cast<std::size_t>(c)];
    bool any = false;
    for (auto row : g) any = any || row != 0;
    EXPECT_TRUE(any) << "character " << c;
  }
  EXPECT_EQ(font8x8()[' '], Glyph8x8{});
  EXPECT_NE(font8x8()['O'], font8x8()['0']);
}

// printLine starts at the top-left and draws in colour 15, and each call moves down one 8-pixel
// row.
TEST_F(SurfaceTest, PrintLineWritesWhiteTextAndMovesToTheNextRow) {
  surface.printLine("!!! no ASIO device");
  surface.printLine("B");
  std::set<Point> expected;
  const std::string first = "!!! no ASIO device";
  for (std::size_t i = 0; i < first.size(); ++i)
    expected.merge(glyphPoints(static_cast<unsigned char>(first[i]), 8 * static_cast<int>(i), 0));
  expected.merge(glyphPoints('B', 0, 8));
  EXPECT_EQ(setPixels(), expected);
  for (const auto& [x, y] : expected) EXPECT_EQ(at(x, y), 15);
}

// 1025 / 8 leaves room for 128 cells per row, so the 130 characters wrap after 128. 561 / 8 gives
// 70 rows. The first three lines use rows 0..2, so row 69 is the last free row, and the line after
// it scrolls by 8 pixels: X moves to y 0, Z to y 8 and Q appears at 69 * 8 = 552.
TEST_F(SurfaceTest, PrintLineWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  // 130 characters: 128 on the first row, 2 on the second.
  surface.printLine(std::string(128, '-') + "XY");
  EXPECT_EQ(at(1022, 3), 15);  // the last '-' spans columns 1017..1022 of row 3
  surface.printLine("Z");
  std::set<Point> row1 = glyphPoints('X', 0, 8);
  row1.merge(glyphPoints('Y', 8, 8));
  for (const auto& p : row1) EXPECT_EQ(at(p.first, p.second), 15);
  for (const auto& p : glyphPoints('Z', 0, 16)) EXPECT_EQ(at(p.first, p.second), 15);

  // 67 more lines fill rows 3..69; the next one scrolls everything up a row.
  for (int i = 0; i < 67; ++i) surface.printLine("");
  surface.printLine("Q");
  for (const auto& p : glyphPoints('Z', 0, 8)) EXPECT_EQ(at(p.first, p.second), 15);
  for (const auto& p : glyphPoints('Q', 0, 552)) EXPECT_EQ(at(p.first, p.second), 15);
  for (const auto& p : glyphPoints('X', 0, 0)) EXPECT_EQ(at(p.first, p.second), 15);
}

// Titles are cut to 127 characters, and a title of exactly 127 is kept whole.
TEST(SurfaceTitle, KeepsTheFirst127Characters) {
  DrawingSurface surface;
  EXPECT_EQ(surface.windowTitle(), "");
  surface.setWindowTitle("short");
  EXPECT_EQ(surface.windowTitle(), "short");
  const std::string longTitle = std::string(127, 'a') + "bcd";
  surface.setWindowTitle(longTitle);
  EXPECT_EQ(surface.windowTitle(), std::string(127, 'a'));
  surface.setWindowTitle(std::string(127, 'z'));
  EXPECT_EQ(surface.windowTitle(), std::string(127, 'z'));
}

// The ring holds 15 keys. The sixteenth push drops the oldest key, 'a', so b..p come back in order
// and then the queue is empty.
TEST(SurfaceKeys, QueueKeepsTheLastFifteenInOrder) {
  DrawingSurface surface;
  EXPECT_EQ(surface.readKey(), "");
  for (int i = 0; i < 16; ++i) surface.pushKey(std::string(1, static_cast<char>('a' + i)));
  for (int i = 1; i < 16; ++i)
    EXPECT_EQ(surface.readKey(), std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(surface.readKey(), "");

  // The ring keeps working after wrapping; two-character keys stay whole.
  for (int round = 0; round < 3; ++round) {
    surface.pushKey("\x1b");
    surface.pushKey("\xFFk");
    surface.pushKey("\x03");
    EXPECT_EQ(surface.readKey(), "\x1b");
    EXPECT_EQ(surface.readKey(), "\xFFk");
    EXPECT_EQ(surface.readKey(), "\x03");
  }
  // An empty push adds nothing, and a longer key keeps only its first two characters.
  surface.pushKey("");
  surface.pushKey(
      "\xFF"
      "abc");
  EXPECT_EQ(surface.readKey(),
            "\xFF"
            "a");
  EXPECT_EQ(surface.readKey(), "");
  // A NUL character is a key like any other.
  surface.pushKey(std::string(1, '\0'));
  EXPECT_EQ(surface.readKey(), std::string(1, '\0'));
}

// readKey clears the key-hit flag even though 'b' is still queued. The wait therefore sleeps its
// full 150 ms, returns false, and leaves 'b' to read.
TEST(SurfaceKeys, ReadKeyClearsTheKeyHitFlag) {
  DrawingSurface surface;
  surface.pushKey("a");
  surface.pushKey("b");
  EXPECT_EQ(surface.readKey(), "a");
  // The flag was cleared although "b" is still queued: the wait runs in full.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(surface.waitKeyOrTimeout(150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(surface.readKey(), "b");
}

// A key pushed before the call makes the wait return true at once, and the key stays queued. The
// wait consumes the flag, so the wait that follows sleeps its full time.
TEST(SurfaceKeys, WaitReturnsAtOnceOnAnEarlierKeyAndKeepsIt) {
  DrawingSurface surface;
  surface.pushKey("x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(surface.waitKeyOrTimeout(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(surface.readKey(), "x");
  // The flag is consumed by the wait: a second wait sleeps in full.
  surface.pushKey("y");
  surface.waitKeyOrTimeout(3000);
  const auto again = std::chrono::steady_clock::now();
  surface.waitKeyOrTimeout(120);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(120));
  EXPECT_EQ(surface.readKey(), "y");
}

// Waits under 100 ms only sleep, and zero or negative waits return at once. None of them consumes
// the queued key.
TEST(SurfaceKeys, ShortWaitsAndNegativeWaitsSleepPlainly) {
  DrawingSurface surface;
  surface.pushKey("x");
  const auto start = std::chrono::steady_clock::now();
  surface.waitKeyOrTimeout(99);  // below 100: no key check
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
  surface.waitKeyOrTimeout(-5);
  surface.waitKeyOrTimeout(0);
  EXPECT_EQ(surface.readKey(), "x");
}

}  // namespace
}  // namespace howl

namespace howl {
namespace {

TEST(DefaultPalette, MatchesTheVgaDefaultWidenedToEightBits) {
  const auto& p = defaultPalette();
  struct Case {
    int index;
    int r, g, b;
  };
  const Case cases[] = {
      {0, 0, 0, 0},        {1, 0, 0, 170},      {2, 0, 170, 0},     {3, 0, 170, 170},
      {4, 170, 0, 0},      {5, 170, 0, 170},    {6, 170, 85, 0},    {7, 170, 170, 170},
      {8, 85, 85, 85},     {9, 85, 85, 255},    {10, 85, 255, 85},  {11, 85, 255, 255},
      {12, 255, 85, 85},   {13, 255, 85, 255},  {14, 255, 255, 85}, {15, 255, 255, 255},
      {16, 0, 0, 0},       {17, 20, 20, 20},    {23, 97, 97, 97},   {31, 255, 255, 255},
      {32, 0, 0, 255},     {33, 65, 0, 255},    {36, 255, 0, 255},  {40, 255, 0, 0},
      {44, 255, 255, 0},   {48, 0, 255, 0},     {52, 0, 255, 255},  {55, 0, 65, 255},
      {56, 125, 125, 255}, {80, 182, 182, 255}, {104, 0, 0, 113},   {128, 56, 56, 113},
      {152, 81, 81, 113},  {176, 0, 0, 65},     {200, 32, 32, 65},  {224, 44, 44, 65},
      {247, 44, 48, 65},   {248, 0, 0, 0},      {255, 0, 0, 0},
  };
  // Each listed index is compared channel by channel, and SCOPED_TRACE names the index on failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(p[static_cast<std::size_t>(c.index)].r, c.r);
    EXPECT_EQ(p[static_cast<std::size_t>(c.index)].g, c.g);
    EXPECT_EQ(p[static_cast<std::size_t>(c.index)].b, c.b);
  }
}

}  // namespace
}  // namespace howl
