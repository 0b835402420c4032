// One canceller step (line store and position move, 2048-tap filter output,
// power and step, 2048-tap update) for each kernel variant, next to the same
// step built from the BLAS dot product and axpy on the same data layout.
#include <benchmark/benchmark.h>
#if defined(HOWL_BENCH_WITH_BLAS)
#include <cblas.h>
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "dsp/canceller.h"
#include "dsp/fbblas.h"

namespace howl {
namespace {

// Length of both test signals; every loop wraps its sample index modulo this, so the same 4096
// samples repeat.
constexpr std::size_t kSignalLength = 4096;

// reference is the filter's input and microphone the signal its output is subtracted from, as the
// BLAS step shows with e = microphone - y.
struct Signals {
  std::array<float, kSignalLength> reference{};
  std::array<float, kSignalLength> microphone{};
};

// Noise with a fixed echo, so the taps stay bounded while they adapt.
Signals makeSignals() {
  Signals s;
  std::mt19937 rng(42);
  std::normal_distribution<float> gauss(0.0f, 0.1f);
  for (std::size_t i = 0; i < kSignalLength; ++i) {
    s.reference[i] = gauss(rng);
    // The microphone carries the reference at half amplitude, delayed by 100 samples, plus noise
    // at a tenth of the reference's deviation: i = 200 reads reference[100].
    s.microphone[i] = 0.5f * s.reference[(i + kSignalLength - 100) % kSignalLength] +
                      0.01f * gauss(rng);
  }
  return s;
}

// Random small taps and a filled reference line, so the timed steps work on nonzero data from the
// first iteration.
std::unique_ptr<CancellerState> makeState() {
  auto state = std::make_unique<CancellerState>();
  std::mt19937 rng(1);
  std::normal_distribution<float> gauss(0.0f, 0.01f);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) state->cancellerTaps[k] = gauss(rng);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) {
    // Each value is stored twice, kCancellerTaps apart. This keeps any window of kCancellerTaps
    // samples contiguous from position pos, which the BLAS step reads as line + pos.
    state->referenceLine[k] = state->referenceLine[k + kCancellerTaps] = gauss(rng);
  }
  // 0.01 is the variance of the reference noise, whose deviation is 0.1.
  state->referencePower = 0.01f;
  return state;
}

// When the processor cannot run the variant, the benchmark is marked as skipped and the caller
// returns before its timing loop.
bool useVariant(benchmark::State& bench, FbblasVariant variant) {
  if (selectFbblasVariant(variant)) return true;
  bench.SkipWithError("processor lacks this variant");
  return false;
}

void BM_CancellerStep(benchmark::State& bench, FbblasVariant variant) {
  if (!useVariant(bench, variant)) return;
  const Signals signals = makeSignals();
  auto state = makeState();
  std::size_t i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(
        cancellerStep(*state, signals.reference[i], signals.microphone[i]));
    i = (i + 1) % kSignalLength;
  }
  // The variant choice is global, so it is set back to the program's own choice; otherwise later
  // benchmarks in the same run would keep the forced variant.
  selectFbblasKernels(fbblasMeasuredKernels());
}

// The block processor's form of the same step: the error from the prepared
// estimate, then the fused update and next estimate.
void runCancellerHalves(benchmark::State& bench) {
  const Signals signals = makeSignals();
  auto state = makeState();
  std::size_t i = 0;
  // r is fetched one sample ahead. The error uses the current reference and microphone sample, and
  // the next reference then goes to cancellerAdvance, which prepares the next estimate.
  float r = signals.reference[0];
  for (auto _ : bench) {
    const float e = cancellerError(*state, r, signals.microphone[i]);
    i = (i + 1) % kSignalLength;
    r = signals.reference[i];
    cancellerAdvance(*state, e, r);
    benchmark::DoNotOptimize(e);
  }
}

void BM_CancellerHalves(benchmark::State& bench, FbblasVariant variant) {
  if (!useVariant(bench, variant)) return;
  runCancellerHalves(bench);
  selectFbblasKernels(fbblasMeasuredKernels());
}

// With the kernels as the program chooses them on this processor.
void BM_CancellerHalvesMeasured(benchmark::State& bench) {
  // No restore is needed afterwards, because this already is the choice the other benchmarks
  // restore.
  const FbblasKernelChoice choice = fbblasMeasuredKernels();
  selectFbblasKernels(choice);
  bench.SetLabel(std::string("fused ") + fbblasVariantName(choice.fused));
  runCancellerHalves(bench);
}

void BM_FilterOutput(benchmark::State& bench, FbblasVariant variant) {
  if (!useVariant(bench, variant)) return;
  const Signals signals = makeSignals();
  auto state = makeState();
  std::size_t i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(FBBLAS_FIR(signals.reference[i], &state->referenceDescriptor,
                                        &state->tapsDescriptor, kCancellerTaps,
                                        &state->referencePos));
    i = (i + 1) % kSignalLength;
  }
  selectFbblasKernels(fbblasMeasuredKernels());
}

void BM_TapUpdate(benchmark::State& bench, FbblasVariant variant) {
  if (!useVariant(bench, variant)) return;
  auto state = makeState();
  std::int64_t pos = 0;
  float step = 1e-6f;
  for (auto _ : bench) {
    // The position moves down by one and wraps from 0 to kCancellerTaps - 1, the same direction
    // the BLAS step moves it.
    FBBLAS_LMS(&state->tapsDescriptor, step, &state->referenceDescriptor, kCancellerTaps, pos);
    benchmark::ClobberMemory();
    pos = pos == 0 ? kCancellerTaps - 1 : pos - 1;
    // The step changes sign on each iteration, so successive updates push the taps in opposite
    // directions instead of all one way.
    step = -step;
  }
  selectFbblasKernels(fbblasMeasuredKernels());
}

// The fused pass alone: the update of one step and the next filter output.
void BM_UpdateAndFilter(benchmark::State& bench, FbblasVariant variant) {
  if (!useVariant(bench, variant)) return;
  const Signals signals = makeSignals();
  auto state = makeState();
  std::size_t i = 0;
  float step = 1e-6f;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(fbblasUpdateAndFilter(&state->tapsDescriptor, step,
                                                   &state->referenceDescriptor, kCancellerTaps,
                                                   &state->referencePos, signals.reference[i]));
    i = (i + 1) % kSignalLength;
    step = -step;
  }
  selectFbblasKernels(fbblasMeasuredKernels());
}

#if defined(HOWL_BENCH_WITH_BLAS)
// The same step with the BLAS kernels in place of the two calls.
void BM_CancellerStepBlas(benchmark::State& bench) {
  const Signals signals = makeSignals();
  auto state = makeState();
  float* line = state->referenceLine.data();
  float* taps = state->cancellerTaps.data();
  std::size_t i = 0;
  for (auto _ : bench) {
    const float r = signals.reference[i];
    std::int64_t& pos = state->referencePos;
    // The position moves back by one with a wrap: 0 becomes kCancellerTaps - 1, which is 2047 for
    // 2048 taps. Storing r at pos and at pos + kCancellerTaps then puts the newest sample first in
    // the contiguous window that starts at line + pos.
    pos = (pos == 0 ? kCancellerTaps : pos) - 1;
    line[pos] = r;
    line[pos + kCancellerTaps] = r;
    const float y = cblas_sdot(kCancellerTaps, taps, 1, line + pos, 1);
    const float e = signals.microphone[i] - y;
    state->referencePower = updatedReferencePower(state->referencePower, r);
    const float step = adaptationStep(e, state->referencePower);
    // The taps move by step times the window: the update half of the step, done as a BLAS axpy.
    cblas_saxpy(kCancellerTaps, step, line + pos, 1, taps, 1);
    benchmark::DoNotOptimize(e);
    i = (i + 1) % kSignalLength;
  }
}
// Registered only in builds with BLAS, because the function above exists only then.
BENCHMARK(BM_CancellerStepBlas);
#endif

// All three variants are always registered; useVariant reports the ones this processor lacks as
// skipped.
BENCHMARK_CAPTURE(BM_CancellerStep, scalar, FbblasVariant::scalar);
BENCHMARK_CAPTURE(BM_CancellerStep, avx2, FbblasVariant::avx2);
BENCHMARK_CAPTURE(BM_CancellerStep, avx512, FbblasVariant::avx512);
BENCHMARK_CAPTURE(BM_CancellerHalves, scalar, FbblasVariant::scalar);
BENCHMARK_CAPTURE(BM_CancellerHalves, avx2, FbblasVariant::avx2);
BENCHMARK_CAPTURE(BM_CancellerHalves, avx512, FbblasVariant::avx512);
BENCHMARK(BM_CancellerHalvesMeasured);
BENCHMARK_CAPTURE(BM_FilterOutput, scalar, FbblasVariant::scalar);
BENCHMARK_CAPTURE(BM_FilterOutput, avx2, FbblasVariant::avx2);
BENCHMARK_CAPTURE(BM_FilterOutput, avx512, FbblasVariant::avx512);
BENCHMARK_CAPTURE(BM_TapUpdate, scalar, FbblasVariant::scalar);
BENCHMARK_CAPTURE(BM_TapUpdate, avx2, FbblasVariant::avx2);
BENCHMARK_CAPTURE(BM_TapUpdate, avx512, FbblasVariant::avx512);
BENCHMARK_CAPTURE(BM_UpdateAndFilter, scalar, FbblasVariant::scalar);
BENCHMARK_CAPTURE(BM_UpdateAndFilter, avx2, FbblasVariant::avx2);
BENCHMARK_CAPTURE(BM_UpdateAndFilter, avx512, FbblasVariant::avx512);

}  // namespace
}  // namespace howl
