#include "display/graph_renderer.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "display/drawing_surface.h"

namespace howl {
namespace {

constexpr std::uint32_t kSolid = 0xFFFF;
constexpr std::uint32_t kDotted = 0xAAAAAAAA;  // the surface keeps the low 16 bits

constexpr int kBlack = 0;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kDarkGrey = 8;
constexpr int kGreen = 10;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr std::int64_t kPanelBorder = 160;  // -30 dB, and the top of the impulse panel
constexpr std::int64_t kImpulseZero = 80;
constexpr std::int64_t kRight = 1024;
constexpr std::int64_t kTop = 560;

// Rows beyond any value a finite level can produce (|8 L + 400| < 3500) and
// beyond the window by far. Rounded values are clamped to them only so that
// an infinite or out-of-range value cannot reach the integer conversion; the
// visible part of every segment stays the same.
constexpr float kTraceCeiling = 4096.0f;
constexpr double kImpulseLimit = 4096.0;

float windowX(std::int64_t x) { return static_cast<float>(x); }

float lineRow(const DrawingSurface& surface, std::int64_t y) {
  return static_cast<float>(static_cast<std::int64_t>(surface.screenSize().second) - 1 - y);
}

float textRow(const DrawingSurface& surface, std::int64_t y, std::int64_t dy = 0) {
  return static_cast<float>(static_cast<std::int64_t>(surface.screenSize().second) - 8 - y + dy);
}

// v = 8 L + 400 in single precision, rounded ties-to-even, floored at the
// panel border. A level that is not a number lies on the floor.
std::int64_t levelRow(float level) {
  float v = std::nearbyint(8.0f * level + 400.0f);
  if (std::isnan(v) || v < static_cast<float>(kPanelBorder)) v = static_cast<float>(kPanelBorder);
  if (v > kTraceCeiling) v = kTraceCeiling;
  return static_cast<std::int64_t>(v);
}

// y = 80 + 80 (tap 0.9 / m) in double, in exactly that order, ties-to-even.
// A tap that is not a number lies on the zero line.
std::int64_t tapRow(float tap, float scale) {
  double y =
      std::nearbyint(static_cast<double>(tap) * 0.9 / static_cast<double>(scale) * 80.0 + 80.0);
  if (std::isnan(y)) y = static_cast<double>(kImpulseZero);
  if (y > kImpulseLimit) y = kImpulseLimit;
  if (y < -kImpulseLimit) y = -kImpulseLimit;
  return static_cast<std::int64_t>(y);
}

void drawVerticalGrid(DrawingSurface& surface, std::int64_t yBottom, std::int64_t yTop) {
  for (std::int64_t x = 128; x <= 896; x += 128) {
    if (x % 256 == 0) {
      plotLine(surface, x, yBottom, x, yTop, kDarkGrey);
    } else {
      plotStyledLine(surface, x, yBottom, x, yTop, kDarkGrey, kDotted);
    }
  }
}

void drawLevelLines(DrawingSurface& surface) {
  plotLine(surface, 0, 480, kRight, 480, kDarkGrey);
  plotLine(surface, 0, 400, kRight, 400, kRed);
  plotLine(surface, 0, 320, kRight, 320, kDarkGrey);
  plotLine(surface, 0, 240, kRight, 240, kDarkGrey);
}

// Bin k is plotted at x = k + 1; the first segment runs flat from x = 0.
void drawFrequencyTrace(DrawingSurface& surface, std::span<const float> spectrum) {
  std::int64_t previous = 0;
  for (std::int64_t k = 0; k < 1024; ++k) {
    const std::int64_t v = levelRow(spectrum[static_cast<std::size_t>(k)]);
    if (k == 0) previous = v;
    plotLine(surface, k, previous, k + 1, v, kGreen);
    previous = v;
  }
}

// Largest magnitude among taps 0..1024. Written as "not (m >= a)" on purpose:
// it decides what a not-a-number tap does to the scan.
float impulseScale(std::span<const float, 2048> taps) {
  float m = 0.0f;
  for (std::size_t n = 0; n <= 1024; ++n) {
    const float a = std::fabs(taps[n]);
    if (!(m >= a)) m = a;
  }
  return m;
}

// Tap n at x = n; the last segment reads tap 1025 and ends one column right
// of the window. Left out when the scale is zero or not finite.
void drawImpulseTrace(DrawingSurface& surface, std::span<const float, 2048> taps) {
  const float m = impulseScale(taps);
  if (m == 0.0f || !std::isfinite(m)) return;
  std::int64_t y = tapRow(taps[0], m);
  for (std::size_t n = 0; n <= 1024; ++n) {
    const std::int64_t next = tapRow(taps[n + 1], m);
    const auto x = static_cast<std::int64_t>(n);
    plotLine(surface, x, y, x + 1, next, kGreen);
    y = next;
  }
}

struct Label {
  std::int64_t x, y;
  std::string_view text;
  int colour;
};

constexpr std::array<Label, 21> kLabels{{
    {4, 549, " 20dB", kWhite},
    {4, 479, " 10dB", kWhite},
    {4, 396, "  0dB", kWhite},
    {4, 316, "-10dB", kWhite},
    {4, 236, "-20dB", kWhite},
    {4, 163, "-30dB", kWhite},
    {241, 163, "1kHz", kWhite},
    {497, 163, "2kHz", kWhite},
    {753, 163, "3kHz", kWhite},
    {991, 163, "4kHz", kWhite},
    {4, 149, "0", kWhite},
    {246, 149, "256", kWhite},
    {502, 149, "512", kWhite},
    {758, 149, "768", kWhite},
    {991, 149, "1024", kWhite},
    {4, 2, "0ms", kWhite},
    {241, 2, "32ms", kWhite},
    {497, 2, "64ms", kWhite},
    {753, 2, "96ms", kWhite},
    {984, 2, "128ms", kWhite},
    {820, 549, "hit ESC or ctrl-c to exit", kYellow},
}};

void drawLabels(DrawingSurface& surface) {
  for (const Label& label : kLabels) {
    plotTextHalo(surface, label.x, label.y, label.text, kBlack);
    plotText(surface, label.x, label.y, label.text, label.colour);
  }
}

}  // namespace

void plotLine(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
              std::int64_t y2, int colour) {
  plotStyledLine(surface, x1, y1, x2, y2, colour, kSolid);
}

void plotStyledLine(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                    std::int64_t y2, int colour, std::uint32_t style) {
  const float row1 = lineRow(surface, y1);
  const float row2 = lineRow(surface, y2);
  surface.drawLine(windowX(x1), row1, windowX(x2), row2, colour, style);
}

void plotFilledBox(DrawingSurface& surface, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                   std::int64_t y2, int colour) {
  const float row1 = lineRow(surface, y1);
  const float row2 = lineRow(surface, y2);
  surface.fillBox(windowX(x1), row1, windowX(x2), row2, colour);
}

void plotText(DrawingSurface& surface, std::int64_t x, std::int64_t y, std::string_view text,
              int colour) {
  surface.drawText(windowX(x), textRow(surface, y), text, colour);
}

void plotTextHalo(DrawingSurface& surface, std::int64_t x, std::int64_t y, std::string_view text,
                  int colour) {
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      surface.drawText(windowX(x + dx), textRow(surface, y, dy), text, colour);
    }
  }
}

void drawResponses(DrawingSurface& surface, std::span<const float> spectrum,
                   std::span<const float, 2048> taps) {
  assert(spectrum.size() >= 1024);
  plotFilledBox(surface, 0, 0, 1025, 561, kBlack);
  drawVerticalGrid(surface, kPanelBorder, kTop);
  drawVerticalGrid(surface, 0, kPanelBorder);
  drawLevelLines(surface);
  drawFrequencyTrace(surface, spectrum);
  plotLine(surface, 0, kPanelBorder, kRight, kPanelBorder, kLightGrey);
  plotLine(surface, 0, kImpulseZero, kRight, kImpulseZero, kDarkGrey);
  drawImpulseTrace(surface, taps);
  drawLabels(surface);
}

}  // namespace howl
