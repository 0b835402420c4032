/*
 * Computes b * atan(v / b), dividing in float, then taking atan and scaling in double.
 */
#include "dsp/soft_limit.h"

#include <cmath>

namespace howl {

float softLimit(float v, float b) noexcept {
  const float q = v / b;  // divided in float
  const double t = std::atan(static_cast<double>(q));
  return static_cast<float>(static_cast<double>(b) * t);
}

}  // namespace howl
