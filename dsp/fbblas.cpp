#include "dsp/fbblas.h"

#include <array>
#include <atomic>
#include <chrono>

#include "dsp/cpu_features.h"
#include "dsp/fbblas_kernels.h"

namespace howl {
namespace {

constexpr FbblasVariant kVariants[] = {FbblasVariant::scalar, FbblasVariant::avx2,
                                       FbblasVariant::avx512};
constexpr int kVariantCount = 3;

constexpr int indexOf(FbblasVariant variant) noexcept { return static_cast<int>(variant); }

// The inner loops of one variant.
struct VariantKernels {
  fbblas::DotKernel dot;
  fbblas::AxpyKernel axpy;
  fbblas::UpdateDotKernel updateDot;
};

// Indexed by variant; where the wide variants are not built they fall back
// to the scalar loops, though they are never selected there.
constexpr VariantKernels kVariantKernels[kVariantCount] = {
    {&fbblas::dotScalar, &fbblas::axpyScalar, &fbblas::updateDotScalar},
#if defined(HOWL_FBBLAS_X86)
    {&fbblas::dotAvx2, &fbblas::axpyAvx2, &fbblas::updateDotAvx2},
    {&fbblas::dotAvx512, &fbblas::axpyAvx512, &fbblas::updateDotAvx512},
#else
    {&fbblas::dotScalar, &fbblas::axpyScalar, &fbblas::updateDotScalar},
    {&fbblas::dotScalar, &fbblas::axpyScalar, &fbblas::updateDotScalar},
#endif
};

constexpr const VariantKernels& loopsOf(FbblasVariant variant) noexcept {
  return kVariantKernels[indexOf(variant)];
}

}  // namespace

struct FbblasKernelSet {
  FbblasKernelChoice choice;
  fbblas::DotKernel dot = nullptr;
  fbblas::AxpyKernel axpy = nullptr;
  fbblas::UpdateDotKernel updateDot = nullptr;
};

namespace {

using KernelSet = FbblasKernelSet;

constexpr int setIndexOf(FbblasKernelChoice choice) noexcept {
  return (indexOf(choice.filter) * kVariantCount + indexOf(choice.update)) * kVariantCount +
         indexOf(choice.fused);
}

// Every combination of variants, constant-initialised, so that a choice is
// published as one pointer and no thread ever writes a set.
constexpr auto kKernelSets = [] {
  std::array<KernelSet, kVariantCount * kVariantCount * kVariantCount> sets{};
  for (FbblasVariant filter : kVariants) {
    for (FbblasVariant update : kVariants) {
      for (FbblasVariant fused : kVariants) {
        const FbblasKernelChoice choice{filter, update, fused};
        sets[static_cast<std::size_t>(setIndexOf(choice))] = {
            choice, loopsOf(filter).dot, loopsOf(update).axpy, loopsOf(fused).updateDot};
      }
    }
  }
  return sets;
}();

const KernelSet& kernelsOf(FbblasKernelChoice choice) noexcept {
  return kKernelSets[static_cast<std::size_t>(setIndexOf(choice))];
}

// The set the kernels use; null until the first kernel call or selection.
// Written by whichever thread selects (or the first user), read by the audio
// thread. The sets are constant-initialised, so release/acquire only orders
// the pointer itself; no lock is ever taken, unlike a function-local static
// would on first use.
constinit std::atomic<const KernelSet*> activeKernelSet{nullptr};

// The set the kernel calls run with. The audio path never times anything:
// before a set is settled (constructing a CancellerState settles it, see
// settledKernels) calls run with the widest supported variant, unrecorded.
const KernelSet& activeKernels() noexcept HOWL_NONBLOCKING {
  const KernelSet* set = activeKernelSet.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  const FbblasVariant widest = fbblasBestVariant();
  return kernelsOf({widest, widest, widest});
}

// The active set, settling it on the fastest measured variants when nothing
// was settled or selected yet. Not for the audio thread: it may time the
// kernels.
const KernelSet& settledKernels() noexcept {
  const KernelSet* set = activeKernelSet.load(std::memory_order_acquire);
  if (set == nullptr) {
    set = &kernelsOf(fbblasMeasuredKernels());
    // Another thread's selection made meanwhile stands.
    const KernelSet* expected = nullptr;
    if (!activeKernelSet.compare_exchange_strong(expected, set, std::memory_order_acq_rel)) {
      set = expected;
    }
  }
  return *set;
}

// Scratch arrays for timing the kernels, laid out like the canceller's, with
// ordinary values (no subnormals, which would time the processor's assists).
struct TimingArrays {
  static constexpr std::int64_t kTaps = 2048;
  alignas(64) std::array<float, kTaps> taps{};
  alignas(64) std::array<float, 2 * kTaps> line{};

  TimingArrays() noexcept {
    for (std::size_t k = 0; k < taps.size(); ++k) {
      taps[k] = 1e-3f * static_cast<float>(static_cast<int>(k % 17) - 8);
    }
    for (std::size_t k = 0; k < line.size(); ++k) {
      line[k] = 0.1f * static_cast<float>(static_cast<int>(k % 13) - 6);
    }
  }
};

// Window starts of successive steps: the line position moves by one each
// step, so the kernels meet every alignment; these cover odd and even
// offsets, within and across cache lines.
constexpr std::int64_t kTimingPositions[] = {1, 6, 11, 16};
// Rounds over all candidates, interleaved, so that a slow moment (another
// thread, a clock change) does not fall on one variant alone; the fastest
// round of each counts, as interference only ever adds time.
constexpr int kTimingRounds = 8;

template <typename Calls>
double nanosecondsOf(Calls calls) noexcept {
  const auto start = std::chrono::steady_clock::now();
  calls();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

void keepFastest(double& best, double candidate) noexcept {
  if (best < 0.0 || candidate < best) best = candidate;
}

FbblasKernelChoice measureKernels() noexcept {
  double dotTimes[kVariantCount] = {-1.0, -1.0, -1.0};
  double axpyTimes[kVariantCount] = {-1.0, -1.0, -1.0};
  double fusedTimes[kVariantCount] = {-1.0, -1.0, -1.0};
  // The scalar variant is many times slower than any vector variant, so it
  // is not timed; it is the choice only where no vector variant runs.
  bool candidate[kVariantCount] = {};
  bool anyCandidate = false;
  for (int v = 1; v < kVariantCount; ++v) {
    candidate[v] = fbblasVariantSupported(kVariants[v]);
    anyCandidate = anyCandidate || candidate[v];
  }
  if (!anyCandidate) return {};

  TimingArrays arrays;
  float* taps = arrays.taps.data();
  const float* line = arrays.line.data();
  constexpr std::int64_t n = TimingArrays::kTaps;
  float sink = 0.0f;
  float step = 1e-7f;
  for (int round = 0; round < kTimingRounds; ++round) {
    for (int v = 1; v < kVariantCount; ++v) {
      if (!candidate[v]) continue;
      const VariantKernels& loops = loopsOf(kVariants[v]);
      keepFastest(dotTimes[v], nanosecondsOf([&] {
                    for (std::int64_t pos : kTimingPositions) sink += loops.dot(taps, line + pos, n);
                  }));
      keepFastest(axpyTimes[v], nanosecondsOf([&] {
                    for (std::int64_t pos : kTimingPositions) loops.axpy(taps, step, line + pos, n);
                  }));
      keepFastest(fusedTimes[v], nanosecondsOf([&] {
                    for (std::int64_t pos : kTimingPositions) {
                      sink += loops.updateDot(taps, step, line + pos, n);
                    }
                  }));
      step = -step;  // keeps the taps where they started, near enough
    }
  }
  volatile float kept = sink;  // the sums are used, so the calls stay
  static_cast<void>(kept);
  return {fbblasFastestVariant(dotTimes), fbblasFastestVariant(axpyTimes),
          fbblasFastestVariant(fusedTimes)};
}

// The measured choice as an index into kKernelSets; -1 until measured.
constinit std::atomic<int> measuredSetIndex{-1};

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
  return FBBLAS_FIR(activeKernels(), x, line, taps, n, pos);
}

void FBBLAS_LMS(const ArrayDescriptor* taps, float step, const ArrayDescriptor* line,
                std::int64_t n, std::int64_t pos) noexcept {
  FBBLAS_LMS(activeKernels(), taps, step, line, n, pos);
}

float fbblasUpdateAndFilter(const ArrayDescriptor* taps, float step, const ArrayDescriptor* line,
                            std::int64_t n, std::int64_t* pos, float x) noexcept {
  return fbblasUpdateAndFilter(activeKernels(), taps, step, line, n, pos, x);
}

float FBBLAS_FIR(const FbblasKernelSet& kernels, float x, const ArrayDescriptor* line,
                 const ArrayDescriptor* taps, std::int64_t n, std::int64_t* pos) noexcept {
  if (pos == nullptr || !kernelArgumentsUsable(taps, line, n)) return 0.0f;
  float* samples = static_cast<float*>(line->data);
  const std::int64_t current = positionInRange(*pos, n);
  const std::int64_t newest = (current == 0 ? n : current) - 1;
  *pos = newest;
  samples[newest] = x;
  samples[newest + n] = x;
  return kernels.dot(static_cast<const float*>(taps->data), samples + newest, n);
}

void FBBLAS_LMS(const FbblasKernelSet& kernels, const ArrayDescriptor* taps, float step,
                const ArrayDescriptor* line, std::int64_t n, std::int64_t pos) noexcept {
  if (!kernelArgumentsUsable(taps, line, n)) return;
  const float* samples = static_cast<const float*>(line->data);
  kernels.axpy(static_cast<float*>(taps->data), step, samples + positionInRange(pos, n), n);
}

float fbblasUpdateAndFilter(const FbblasKernelSet& kernels, const ArrayDescriptor* taps,
                            float step, const ArrayDescriptor* line, std::int64_t n,
                            std::int64_t* pos, float x) noexcept {
  if (pos == nullptr || !kernelArgumentsUsable(taps, line, n)) return 0.0f;
  float* samples = static_cast<float*>(line->data);
  const std::int64_t current = positionInRange(*pos, n);
  // The update's window, taken from the upper half when it starts at entry
  // 0 (the halves are equal), so that the entry just before it is always
  // where x goes: the next window is this one moved back by one entry.
  const std::int64_t windowStart = current == 0 ? n : current;
  const std::int64_t newest = windowStart - 1;
  *pos = newest;
  samples[newest] = x;
  const float y =
      kernels.updateDot(static_cast<float*>(taps->data), step, samples + windowStart, n);
  // x's mirror entry holds the update window's last sample, the one that
  // leaves the next window, so it is written only after the pass.
  samples[newest + n] = x;
  return y;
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

FbblasVariant fbblasFastestVariant(const double (&nanoseconds)[3]) noexcept {
  int chosen = -1;
  for (int v = 0; v < kVariantCount; ++v) {
    const double time = nanoseconds[v];
    if (!(time >= 0.0)) continue;  // not timed (NaN too)
    if (chosen < 0 || time < nanoseconds[chosen] * (1.0 - kFbblasWiderMargin)) chosen = v;
  }
  return chosen < 0 ? FbblasVariant::scalar : kVariants[chosen];
}

FbblasKernelChoice fbblasMeasuredKernels() noexcept {
  // relaxed: the index leads only to constant data. Threads that measure at
  // the same time all return the first result stored.
  int index = measuredSetIndex.load(std::memory_order_relaxed);
  if (index < 0) {
    int expected = -1;
    const int measured = setIndexOf(measureKernels());
    index = measuredSetIndex.compare_exchange_strong(expected, measured, std::memory_order_relaxed)
                ? measured
                : expected;
  }
  return kKernelSets[static_cast<std::size_t>(index)].choice;
}

bool selectFbblasKernels(FbblasKernelChoice choice) noexcept {
  if (!fbblasVariantSupported(choice.filter) || !fbblasVariantSupported(choice.update) ||
      !fbblasVariantSupported(choice.fused)) {
    return false;
  }
  activeKernelSet.store(&kernelsOf(choice), std::memory_order_release);
  return true;
}

bool selectFbblasVariant(FbblasVariant variant) noexcept {
  return selectFbblasKernels({variant, variant, variant});
}

FbblasKernelChoice selectedFbblasKernels() noexcept { return settledKernels().choice; }

const FbblasKernelSet& fbblasKernelSet(FbblasKernelChoice choice) noexcept {
  return kernelsOf(choice);
}

}  // namespace howl
