#include "dsp/conditioning_filters.h"

namespace howl {
namespace {

double wide(float v) noexcept { return static_cast<double>(v); }

template <std::size_t N>
void shiftIn(std::array<float, N>& history, float newest) noexcept {
  for (std::size_t i = N - 1; i >= 1; --i) {
    history[i] = history[i - 1];
  }
  history[0] = newest;
}

template <std::size_t N>
float finishStep(std::array<float, N>& xs, std::array<float, N>& ys, float x,
                 double acc) noexcept {
  const auto y = static_cast<float>(acc);
  shiftIn(xs, x);
  shiftIn(ys, y);
  return y;
}

// y = b0 x - b1 x1 + b2 x2 + a1 y1 - a2 y2, the five constants as written.
struct ShelfCoefs {
  double b0, b1, b2, a1, a2;
};

inline constexpr ShelfCoefs kMicEmphasis{
    0.7203117687651966, 0.9441371605897356, 0.3555551868285784,
    0.7477891782585034, 0.2722149379250072};

// The inverse of kMicEmphasis: numerator and denominator exchanged and
// divided by its b0.
inline constexpr ShelfCoefs kSpeakerDeemphasis{
    1.3882877433951446, 1.0381465508198071, 0.3779126618903576,
    1.3107340481306233, 0.4936129079746861};

float shelfStep(const ShelfCoefs& c, BiquadState& s, float x) noexcept {
  // Left to right: ((((b0 x - b1 x1) + b2 x2) + a1 y1) - a2 y2).
  const double acc = c.b0 * wide(x) - c.b1 * wide(s.x[0]) +
                     c.b2 * wide(s.x[1]) + c.a1 * wide(s.y[0]) -
                     c.a2 * wide(s.y[1]);
  return finishStep(s.x, s.y, x, acc);
}

// 4th-order Butterworth high-pass: gain of the (1 - z^-1)^4 numerator, then
// the feedback weights of y1..y4 with the signs they are added with.
constexpr double kHighPassGain = 0.7733467891606215;
constexpr double kHighPassA1 = 3.4873077415499;
constexpr double kHighPassA2 = 4.589291232078407;  // subtracted
constexpr double kHighPassA3 = 2.698884391340755;
constexpr double kHighPassA4 = 0.5980652616008872;  // subtracted

// 2nd-order Butterworth low-pass: gain of the (1 + z^-1)^2 numerator, then
// the feedback weights of y1, y2 (both subtracted).
constexpr double kLowPassGain = 0.9780304792065596;
constexpr double kLowPassA1 = 1.9555782403150355;
constexpr double kLowPassA2 = 0.9565436765112032;

}  // namespace

float micEmphasis(MicEmphasisState& s, float x) noexcept {
  return shelfStep(kMicEmphasis, s, x);
}

float speakerDeemphasis(SpeakerDeemphasisState& s, float x) noexcept {
  return shelfStep(kSpeakerDeemphasis, s, x);
}

float micHighPass(MicHighPassState& s, float x) noexcept {
  // (x - 4x1 + 6x2 - 4x3 + x4) * g, then the feedback terms, left to right.
  double t = wide(x) - 4.0 * wide(s.x[0]);
  t = t + 6.0 * wide(s.x[1]);
  t = t - 4.0 * wide(s.x[2]);
  t = t + wide(s.x[3]);
  t = t * kHighPassGain;
  t = t + kHighPassA1 * wide(s.y[0]);
  t = t - kHighPassA2 * wide(s.y[1]);
  t = t + kHighPassA3 * wide(s.y[2]);
  t = t - kHighPassA4 * wide(s.y[3]);
  return finishStep(s.x, s.y, x, t);
}

float micLowPass(MicLowPassState& s, float x) noexcept {
  // (x + 2x1 + x2) * g with 2x1 formed as x1 + x1, then the feedback terms.
  double t = wide(x) + (wide(s.x[0]) + wide(s.x[0]));
  t = t + wide(s.x[1]);
  t = t * kLowPassGain;
  t = t - kLowPassA1 * wide(s.y[0]);
  t = t - kLowPassA2 * wide(s.y[1]);
  return finishStep(s.x, s.y, x, t);
}

}  // namespace howl
