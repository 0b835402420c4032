#include "room/partitioned_convolver.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dsp/foreign_nonblocking.h"
#include "room/fftw_plans.h"
#include "room/spectrum_product.h"

namespace howl {
namespace {

// FFTW's new-array execute runs a finished plan on the arrays given: it
// neither allocates, locks nor waits, so streams may call it on the audio
// thread.
void executeForward(void* plan, float* in, float* out) noexcept HOWL_NONBLOCKING {
  HOWL_FOREIGN_NONBLOCKING_BEGIN
  fftwf_execute_dft_r2c(asPlan(plan), in, reinterpret_cast<fftwf_complex*>(out));
  HOWL_FOREIGN_NONBLOCKING_END
}

void executeInverse(void* plan, float* in, float* out) noexcept HOWL_NONBLOCKING {
  HOWL_FOREIGN_NONBLOCKING_BEGIN
  fftwf_execute_dft_c2r(asPlan(plan), reinterpret_cast<fftwf_complex*>(in), out);
  HOWL_FOREIGN_NONBLOCKING_END
}

bool nonZero(float v) noexcept { return v != 0.0f; }

// Taps after the last non-zero one add nothing.
std::span<const float> withoutTrailingZeros(std::span<const float> taps) {
  const auto zeros = std::find_if(taps.rbegin(), taps.rend(), nonZero) - taps.rbegin();
  return taps.first(taps.size() - static_cast<std::size_t>(zeros));
}

// A level of partition p convolves `taps` frames with this many products of
// spectra, each about one complex multiply-add a sample.
std::size_t tailPartitions(std::size_t taps, std::size_t p) { return taps > p ? (taps - 1) / p : 0; }

// What a late level's transforms and the extra step cost a sample, counted
// in products of spectra: measured at 6 ns a sample, a product at 0.3 ns
// (partition 256, late partitions 512 to 16384, FFTW_ESTIMATE plans).
constexpr std::size_t kLateLevelCost = 20;

// The late partition Q in early partitions, F, or 0 for one level. Per
// sample, two levels take F - 1 early products and L / (F P) late ones,
// fewest at F = sqrt(L / P); the nearest power of two keeps FFTW on its
// fastest sizes. One level takes L / P products.
std::size_t lateFactor(std::size_t taps, std::size_t p) {
  if (taps / p <= kLateLevelCost) return 0;  // one level has fewer products than that
  const double best = 0.5 * std::log2(static_cast<double>(taps) / static_cast<double>(p));
  const std::size_t factor = std::size_t{1} << std::max<long>(1, std::lround(best));
  if (taps / p <= factor) return 0;
  const std::size_t oneLevel = tailPartitions(taps, p);
  const std::size_t twoLevels =
      (factor - 1) + tailPartitions(taps, factor * p) + kLateLevelCost;
  return oneLevel > twoLevels ? factor : 0;
}

}  // namespace

ConvolverKernel::ConvolverKernel(std::span<const float> response, std::size_t partition)
    : partition_(partition), length_(response.size()), bins_(partition + 1) {
  if (partition == 0) throw std::invalid_argument("convolver partition must not be 0");
  const std::span<const float> taps = withoutTrailingZeros(response);
  if (const std::size_t factor = lateFactor(taps.size(), partition); factor != 0) {
    // The late level sees the response with its first Q frames zero, so its
    // own first partition is empty and it adds no latency.
    const std::size_t q = factor * partition;
    std::vector<float> late(taps.begin(), taps.end());
    std::fill_n(late.begin(), q, 0.0f);
    late_.reset(new ConvolverKernel(OneLevel{}, late, q));
    prepare(taps.first(q));
  } else {
    prepare(taps);
  }
}

ConvolverKernel::ConvolverKernel(OneLevel, std::span<const float> response,
                                 std::size_t partition)
    : partition_(partition), length_(response.size()), bins_(partition + 1) {
  prepare(response);
}

void ConvolverKernel::prepare(std::span<const float> response) {
  response = withoutTrailingZeros(response);
  const std::size_t p = partition_;
  head_.assign(p, 0.0f);
  std::copy_n(response.begin(), std::min(p, response.size()), head_.begin());
  headStart_ = static_cast<std::size_t>(
      std::find_if(head_.begin(), head_.end(), nonZero) - head_.begin());
  headEnd_ = headStart_ == p ? p
                             : p - static_cast<std::size_t>(std::find_if(head_.rbegin(),
                                                                         head_.rend(), nonZero) -
                                                            head_.rbegin());

  tailCount_ = tailPartitions(response.size(), p);
  firstTail_ = tailCount_ + 1;
  if (tailCount_ == 0) return;
  tailRe_ = FloatBuffer(tailCount_ * bins_);
  tailIm_ = FloatBuffer(tailCount_ * bins_);
  FloatBuffer time(2 * p);
  FloatBuffer spectrum(2 * bins_);
  {
    std::lock_guard lock(fftwPlannerLock());
    auto* complex = reinterpret_cast<fftwf_complex*>(spectrum.data());
    forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(2 * p), time.data(), complex,
                                     FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(2 * p), complex, time.data(),
                                     FFTW_ESTIMATE);
  }
  if (forward_ == nullptr || inverse_ == nullptr) throw std::runtime_error("FFTW planning failed");

  // Partition k holds taps [kP, (k+1)P) in the first half of its FFT window;
  // the 1 / (2P) of the unnormalised inverse FFT is folded in here.
  const float scale = 1.0f / static_cast<float>(2 * p);
  for (std::size_t k = 1; k <= tailCount_; ++k) {
    std::fill_n(time.data(), 2 * p, 0.0f);
    const std::size_t begin = k * p;
    const std::size_t end = std::min(begin + p, response.size());
    bool any = false;
    for (std::size_t i = begin; i < end; ++i) {
      time[i - begin] = response[i] * scale;
      any = any || response[i] != 0.0f;
    }
    if (any) firstTail_ = std::min(firstTail_, k);
    fftwf_execute_dft_r2c(asPlan(forward_), time.data(),
                          reinterpret_cast<fftwf_complex*>(spectrum.data()));
    for (std::size_t b = 0; b < bins_; ++b) {
      tailRe_[(k - 1) * bins_ + b] = spectrum[2 * b];
      tailIm_[(k - 1) * bins_ + b] = spectrum[2 * b + 1];
    }
  }
}

ConvolverKernel::~ConvolverKernel() {
  std::lock_guard lock(fftwPlannerLock());
  if (forward_ != nullptr) fftwf_destroy_plan(asPlan(forward_));
  if (inverse_ != nullptr) fftwf_destroy_plan(asPlan(inverse_));
}

Convolver::Convolver(const ConvolverKernel& kernel)
    : kernel_(kernel),
      window_(2 * kernel.partition_),
      historyRe_(kernel.tailCount_ * kernel.bins_),
      historyIm_(kernel.tailCount_ * kernel.bins_),
      tailOut_(kernel.partition_),
      spectrum_(2 * kernel.bins_),
      sumRe_(kernel.bins_),
      sumIm_(kernel.bins_),
      time_(2 * kernel.partition_) {
  if (kernel.late_ != nullptr) late_ = std::make_unique<Convolver>(*kernel.late_);
}

void Convolver::process(const float* in, float* out, std::size_t count) noexcept {
  Convolver* late = late_.get();
  if (late == nullptr) {
    for (std::size_t i = 0; i < count; ++i) out[i] = step(in[i]);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float x = in[i];  // read before out[i] is written: they may be one
    const float early = step(x);
    out[i] = early + late->step(x);
  }
}

inline float Convolver::step(float x) noexcept {
  const std::size_t p = kernel_.partition_;
  const float* head = kernel_.head_.data();
  // window_[p + fill_] is the newest sample; tap k meets window_[p + fill_ - k].
  float* newest = window_.data() + p + fill_;
  *newest = x;
  float y = tailOut_[fill_];
  for (std::size_t k = kernel_.headStart_; k < kernel_.headEnd_; ++k) {
    y += head[k] * newest[-static_cast<std::ptrdiff_t>(k)];
  }
  if (++fill_ == p) finishPartition();
  return y;
}

// A partition of input is complete: transform the window of the previous
// and this partition, keep its spectrum, and sum the products with the
// response's partitions 1.. into the tail of the next partition's output.
void Convolver::finishPartition() noexcept {
  const std::size_t p = kernel_.partition_;
  const std::size_t bins = kernel_.bins_;
  const std::size_t count = kernel_.tailCount_;
  fill_ = 0;
  if (count != 0) {
    executeForward(kernel_.forward_, window_.data(), spectrum_.data());
    newest_ = newest_ == 0 ? count - 1 : newest_ - 1;
    float* newRe = historyRe_.data() + newest_ * bins;
    float* newIm = historyIm_.data() + newest_ * bins;
    for (std::size_t b = 0; b < bins; ++b) {
      newRe[b] = spectrum_[2 * b];
      newIm[b] = spectrum_[2 * b + 1];
    }
    std::fill_n(sumRe_.data(), bins, 0.0f);
    std::fill_n(sumIm_.data(), bins, 0.0f);
    float* sr = sumRe_.data();
    float* si = sumIm_.data();
    // Response partition k meets the input spectrum k - 1 partitions old,
    // which sits k - 1 slots after newest_ in the ring.
    for (std::size_t k = kernel_.firstTail_; k <= count; ++k) {
      const std::size_t slot = (newest_ + k - 1) % count;
      accumulateProduct({sr, si},
                        {historyRe_.data() + slot * bins, historyIm_.data() + slot * bins},
                        {kernel_.tailRe_.data() + (k - 1) * bins,
                         kernel_.tailIm_.data() + (k - 1) * bins},
                        bins);
    }
    for (std::size_t b = 0; b < bins; ++b) {
      spectrum_[2 * b] = sr[b];
      spectrum_[2 * b + 1] = si[b];
    }
    executeInverse(kernel_.inverse_, spectrum_.data(), time_.data());
    // Overlap-save: the second half of the circular result is linear.
    std::memcpy(tailOut_.data(), time_.data() + p, p * sizeof(float));
  }
  std::memmove(window_.data(), window_.data() + p, p * sizeof(float));
}

}  // namespace howl
