#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "dsp/canceller.h"
#include "dsp/fbblas.h"
#include "tests/dsp/kernel_variant_scope.h"

namespace howl {
namespace {

// The process's kernel choice may change from another thread while
// cancellers are built and run: each takes one complete set when it is
// built and keeps it.
TEST(FbblasSelection, ChangesWhileTheCancellerRuns) {
  const FbblasKernelChoice start = selectedFbblasKernels();
  auto state = std::make_unique<CancellerState>();
  auto other = std::make_unique<CancellerState>();
  std::atomic<bool> done{false};
  std::thread selector([&done] {
    while (!done.load(std::memory_order_acquire)) {
      for (FbblasVariant variant : test::kAllVariants) selectFbblasVariant(variant);
    }
  });
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  bool finite = true;
  for (int call = 0; call < 20000; ++call) {
    const float r = noise(rng);
    finite = finite && std::isfinite(cancellerStep(*state, r, 0.5f * r));
    if (call % 1000 == 0) other = std::make_unique<CancellerState>();
    finite = finite && std::isfinite(cancellerStep(*other, r, 0.5f * r));
  }
  done.store(true, std::memory_order_release);
  selector.join();
  selectFbblasKernels(start);
  EXPECT_TRUE(finite);
  for (float tap : state->cancellerTaps) ASSERT_TRUE(std::isfinite(tap));
  EXPECT_GT(state->cancellerTaps[0], 0.2f);  // it learns the direct path of 0.5
}

}  // namespace
}  // namespace howl
