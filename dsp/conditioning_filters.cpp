#include "dsp/conditioning_filters.h"

namespace howl {
namespace {

using Wide = double;

Wide wide(float v) noexcept { return static_cast<Wide>(v); }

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

}  // namespace

float micEmphasis(MicEmphasisState& s, float x) noexcept {
  const double acc = 0.7203117687651966 * wide(x) -
                     0.9441371605897356 * wide(s.x[0]) +
                     0.3555551868285784 * wide(s.x[1]) +
                     0.7477891782585034 * wide(s.y[0]) -
                     0.2722149379250072 * wide(s.y[1]);
  return finishStep(s.x, s.y, x, acc);
}

float speakerDeemphasis(SpeakerDeemphasisState& s, float x) noexcept {
  const double acc = 1.3882877433951446 * wide(x) -
                     1.0381465508198071 * wide(s.x[0]) +
                     0.3779126618903576 * wide(s.x[1]) +
                     1.3107340481306233 * wide(s.y[0]) -
                     0.4936129079746861 * wide(s.y[1]);
  return finishStep(s.x, s.y, x, acc);
}

float micHighPass(MicHighPassState& s, float x) noexcept {
  // (x - 4x1 + 6x2 - 4x3 + x4) * g, then the feedback terms, left to right.
  double t = wide(x) - 4.0 * wide(s.x[0]);
  t = t + 6.0 * wide(s.x[1]);
  t = t - 4.0 * wide(s.x[2]);
  t = t + wide(s.x[3]);
  t = t * 0.7733467891606215;
  t = t + 3.4873077415499 * wide(s.y[0]);
  t = t - 4.589291232078407 * wide(s.y[1]);
  t = t + 2.698884391340755 * wide(s.y[2]);
  t = t - 0.5980652616008872 * wide(s.y[3]);
  return finishStep(s.x, s.y, x, t);
}

float micLowPass(MicLowPassState& s, float x) noexcept {
  // (x + 2x1 + x2) * g with 2x1 formed as x1 + x1, then the feedback terms.
  double t = wide(x) + (wide(s.x[0]) + wide(s.x[0]));
  t = t + wide(s.x[1]);
  t = t * 0.9780304792065596;
  t = t - 1.9555782403150355 * wide(s.y[0]);
  t = t - 0.9565436765112032 * wide(s.y[1]);
  return finishStep(s.x, s.y, x, t);
}

}  // namespace howl
