#include "dsp/fbblas.h"

#include <atomic>

#include "dsp/cpu_features.h"
#include "dsp/fbblas_kernels.h"

namespace howl {
namespace {

struct KernelSet {
  FbblasVariant variant;
  fbblas::DotKernel dot;
  fbblas::AxpyKernel axpy;
};

constexpr KernelSet kScalarKernels{FbblasVariant::scalar, &fbblas::dotScalar,
                                   &fbblas::axpyScalar};
#if defined(HOWL_FBBLAS_X86)
constexpr KernelSet kAvx2Kernels{FbblasVariant::avx2, &fbblas::dotAvx2, &fbblas::axpyAvx2};
constexpr KernelSet kAvx512Kernels{FbblasVariant::avx512, &fbblas::dotAvx512,
                                   &fbblas::axpyAvx512};
#endif

const KernelSet& kernelsOf(FbblasVariant variant) noexcept {
#if defined(HOWL_FBBLAS_X86)
  if (variant == FbblasVariant::avx2) return kAvx2Kernels;
  if (variant == FbblasVariant::avx512) return kAvx512Kernels;
#endif
  (void)variant;
  return kScalarKernels;
}

// The set both kernels use; null until the first kernel call or selection.
// Written by whichever thread selects (or the audio thread on first use),
// read by the audio thread. The sets are constant-initialised, so
// release/acquire only orders the pointer itself; no lock is ever taken,
// unlike a function-local static would on first use.
constinit std::atomic<const KernelSet*> activeKernelSet{nullptr};

const KernelSet& activeKernels() noexcept {
  const KernelSet* set = activeKernelSet.load(std::memory_order_acquire);
  if (set == nullptr) {
    set = &kernelsOf(fbblasBestVariant());
    activeKernelSet.store(set, std::memory_order_release);
  }
  return *set;
}

// Whether the record describes a one-dimensional float array in which
// indices 0..count-1 are valid.
bool holdsFloats(const ArrayDescriptor* array, std::int64_t count) noexcept {
  return array != nullptr && array->data != nullptr &&
         array->elementBytes == static_cast<std::int64_t>(sizeof(float)) &&
         array->lowerBound <= 0 && array->upperBound >= count - 1;
}

bool kernelArgumentsUsable(const ArrayDescriptor* taps, const ArrayDescriptor* line,
                           std::int64_t n) noexcept {
  constexpr std::int64_t kLargestTapCount = std::int64_t{1} << 40;  // keeps 2n exact
  return n > 0 && n <= kLargestTapCount && holdsFloats(taps, n) && holdsFloats(line, 2 * n);
}

// Brings a stray position into 0..n-1; the division only runs when needed.
std::int64_t positionInRange(std::int64_t pos, std::int64_t n) noexcept {
  if (pos >= 0 && pos < n) return pos;
  const std::int64_t wrapped = pos % n;
  return wrapped < 0 ? wrapped + n : wrapped;
}

}  // namespace

float FBBLAS_FIR(float x, const ArrayDescriptor* line, const ArrayDescriptor* taps,
                 std::int64_t n, std::int64_t* pos) noexcept {
  if (pos == nullptr || !kernelArgumentsUsable(taps, line, n)) return 0.0f;
  float* samples = static_cast<float*>(line->data);
  const std::int64_t current = positionInRange(*pos, n);
  const std::int64_t newest = (current == 0 ? n : current) - 1;
  *pos = newest;
  samples[newest] = x;
  samples[newest + n] = x;
  return activeKernels().dot(static_cast<const float*>(taps->data), samples + newest, n);
}

void FBBLAS_LMS(const ArrayDescriptor* taps, float step, const ArrayDescriptor* line,
                std::int64_t n, std::int64_t pos) noexcept {
  if (!kernelArgumentsUsable(taps, line, n)) return;
  const float* samples = static_cast<const float*>(line->data);
  activeKernels().axpy(static_cast<float*>(taps->data), step,
                       samples + positionInRange(pos, n), n);
}

const char* fbblasVariantName(FbblasVariant variant) noexcept {
  switch (variant) {
    case FbblasVariant::scalar: return "scalar";
    case FbblasVariant::avx2: return "avx2";
    case FbblasVariant::avx512: return "avx512";
  }
  return "unknown";
}

bool fbblasVariantSupported(FbblasVariant variant) noexcept {
#if defined(HOWL_FBBLAS_X86)
  const CpuFeatures cpu = detectCpuFeatures();
  switch (variant) {
    case FbblasVariant::scalar: return true;
    case FbblasVariant::avx2: return cpu.avx2 && cpu.fma;
    case FbblasVariant::avx512: return cpu.avx512f;
  }
  return false;
#else
  return variant == FbblasVariant::scalar;
#endif
}

FbblasVariant fbblasBestVariant() noexcept {
  if (fbblasVariantSupported(FbblasVariant::avx512)) return FbblasVariant::avx512;
  if (fbblasVariantSupported(FbblasVariant::avx2)) return FbblasVariant::avx2;
  return FbblasVariant::scalar;
}

bool selectFbblasVariant(FbblasVariant variant) noexcept {
  if (!fbblasVariantSupported(variant)) return false;
  activeKernelSet.store(&kernelsOf(variant), std::memory_order_release);
  return true;
}

FbblasVariant selectedFbblasVariant() noexcept { return activeKernels().variant; }

}  // namespace howl
