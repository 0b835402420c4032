#include <array>
#include <cstdint>

#include "display/drawing_surface.h"

namespace howl {

namespace {

using Vga = std::array<std::uint8_t, 3>;  // 6-bit components, 0..63

// 6-bit to 8-bit: replicate the top bits into the bottom, so 63 -> 255,
// 42 -> 170, 21 -> 85.
constexpr std::uint8_t widen(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// One of the nine 24-colour hue rings of entries 32..247: blue -> magenta ->
// red -> yellow -> green -> cyan -> back to blue, where s[0] is the ring's
// floor, s[4] its peak and s[1..3] the steps between.
constexpr void fillRing(std::array<Vga, 256>& p, int first, std::array<std::uint8_t, 5> s) {
  const auto lo = s[0];
  const auto hi = s[4];
  for (int i = 0; i < 4; ++i) {
    p[first + i] = {s[i], lo, hi};           // blue, rising red
    p[first + 4 + i] = {hi, lo, s[4 - i]};   // magenta, falling blue
    p[first + 8 + i] = {hi, s[i], lo};       // red, rising green
    p[first + 12 + i] = {s[4 - i], hi, lo};  // yellow, falling red
    p[first + 16 + i] = {lo, hi, s[i]};      // green, rising blue
    p[first + 20 + i] = {lo, s[4 - i], hi};  // cyan, falling green
  }
}

constexpr std::array<Vga, 256> vgaPalette() {
  std::array<Vga, 256> p{};
  // 0..15: the sixteen text-mode colours; 6 is brown (green halved).
  constexpr std::array<Vga, 16> text{{{0, 0, 0},
                                      {0, 0, 42},
                                      {0, 42, 0},
                                      {0, 42, 42},
                                      {42, 0, 0},
                                      {42, 0, 42},
                                      {42, 21, 0},
                                      {42, 42, 42},
                                      {21, 21, 21},
                                      {21, 21, 63},
                                      {21, 63, 21},
                                      {21, 63, 63},
                                      {63, 21, 21},
                                      {63, 21, 63},
                                      {63, 63, 21},
                                      {63, 63, 63}}};
  for (int i = 0; i < 16; ++i) p[i] = text[i];
  constexpr std::array<std::uint8_t, 16> grey{0,  5,  8,  11, 14, 17, 20, 24,
                                              28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p[16 + i] = {grey[i], grey[i], grey[i]};
  // Three brightnesses, each with three saturations.
  fillRing(p, 32, {0, 16, 31, 47, 63});
  fillRing(p, 56, {31, 39, 47, 55, 63});
  fillRing(p, 80, {45, 49, 54, 58, 63});
  fillRing(p, 104, {0, 7, 14, 21, 28});
  fillRing(p, 128, {14, 17, 21, 24, 28});
  fillRing(p, 152, {20, 22, 24, 26, 28});
  fillRing(p, 176, {0, 4, 8, 12, 16});
  fillRing(p, 200, {8, 10, 12, 14, 16});
  fillRing(p, 224, {11, 12, 13, 15, 16});
  // 248..255 stay black.
  return p;
}

constexpr std::array<Rgb, 256> widenedPalette() {
  constexpr auto vga = vgaPalette();
  std::array<Rgb, 256> p{};
  for (int i = 0; i < 256; ++i) p[i] = {widen(vga[i][0]), widen(vga[i][1]), widen(vga[i][2])};
  return p;
}

constexpr std::array<Rgb, 256> kDefaultPalette = widenedPalette();

}  // namespace

const std::array<Rgb, 256>& defaultPalette() noexcept { return kDefaultPalette; }

}  // namespace howl
