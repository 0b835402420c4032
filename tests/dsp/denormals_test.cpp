/*
 * Checks that ScopedFlushDenormals zeroes subnormal inputs and tiny products only inside its
 * scope, leaving normal results alone.
 */
#include "dsp/denormals.h"

#include <gtest/gtest.h>

namespace howl {
namespace {

float product(float a, float b) {
  // The volatile copies keep the multiply from being folded at compile time, so it runs under the
  // current floating-point mode.
  volatile float x = a;
  volatile float y = b;
  return x * y;
}

#if defined(__SSE__) || defined(_M_X64)
TEST(ScopedFlushDenormals, FlushesInsideScopeAndRestoresAfter) {
  const float subnormal = 1e-39f;
  EXPECT_NE(product(subnormal, 1.0f), 0.0f);
  {
    ScopedFlushDenormals flush;
    EXPECT_EQ(product(subnormal, 1.0f), 0.0f);  // denormals-are-zero
    EXPECT_EQ(product(1e-20f, 1e-20f), 0.0f);   // flush-to-zero
    EXPECT_NE(product(1e-18f, 1e-18f), 0.0f);   // normal results untouched
  }
  EXPECT_NE(product(subnormal, 1.0f), 0.0f);
}
#endif

}  // namespace
}  // namespace howl
