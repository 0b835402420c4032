#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "dsp/fbblas.h"

namespace howl::test {

// Routes all canceller kernels through one variant for the lifetime of the
// object and restores the previous choice afterwards.
class KernelVariantScope {
 public:
  explicit KernelVariantScope(FbblasVariant variant)
      : previous_(selectedFbblasKernels()), active_(selectFbblasVariant(variant)) {}
  ~KernelVariantScope() { selectFbblasKernels(previous_); }
  KernelVariantScope(const KernelVariantScope&) = delete;
  KernelVariantScope& operator=(const KernelVariantScope&) = delete;

  // False when the processor lacks the variant (nothing was changed).
  bool active() const { return active_; }

 private:
  FbblasKernelChoice previous_;
  bool active_;
};

// A parameterised test whose cases run with every kernel routed through
// the variant parameter; a variant the processor lacks is reported as
// skipped.
class KernelVariantTest : public ::testing::TestWithParam<FbblasVariant> {
 protected:
  void SetUp() override {
    scope_.emplace(GetParam());
    if (!scope_->active()) GTEST_SKIP() << "processor lacks " << fbblasVariantName(GetParam());
  }
  void TearDown() override { scope_.reset(); }

 private:
  std::optional<KernelVariantScope> scope_;
};

inline constexpr FbblasVariant kAllVariants[] = {FbblasVariant::scalar, FbblasVariant::avx2,
                                                 FbblasVariant::avx512};

}  // namespace howl::test
