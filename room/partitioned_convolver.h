#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "dsp/nonblocking.h"
#include "room/fftw_buffer.h"

namespace howl {

// Zero-latency convolution with a fixed response, uniformly partitioned:
// the first partition runs directly in time (from its first non-zero tap),
// the others as frequency-domain products on FFTW3 (overlap-save, FFT size
// twice the partition), so the cost per sample grows with the response
// length divided by the partition rather than with the length itself.
//
// A long response is split on two levels: its first Q frames as above, the
// rest with a second, uniform partition of Q frames (P times the power of
// two nearest sqrt(length / P), where that costs less), whose own first
// partition is then all zero, so its output for a partition is ready when
// the one before it completes and the latency stays zero. The products of
// the late level cost a Q-th of the early level's per frame of response,
// which for a room's response of tens of thousands of frames is most of
// the work. Samples pass both levels one at a time and the two outputs are
// summed, so the split is invisible to callers.
//
// ConvolverKernel holds the prepared response and the FFT plans. It is
// built on one thread before use and only read afterwards, so any number
// of Convolver streams, on any threads, may share it.
class ConvolverKernel {
 public:
  static constexpr std::size_t kDefaultPartition = 256;

  explicit ConvolverKernel(std::span<const float> response,
                           std::size_t partition = kDefaultPartition);
  ~ConvolverKernel();
  ConvolverKernel(const ConvolverKernel&) = delete;
  ConvolverKernel& operator=(const ConvolverKernel&) = delete;

  std::size_t partition() const noexcept { return partition_; }
  std::size_t length() const noexcept { return length_; }
  // The late level's partition Q, or 0 where the response is one level.
  std::size_t latePartition() const noexcept {
    return late_ != nullptr ? late_->partition_ : 0;
  }

 private:
  friend class Convolver;
  struct OneLevel {};
  ConvolverKernel(OneLevel, std::span<const float> response, std::size_t partition);
  void prepare(std::span<const float> response);

  std::size_t partition_;
  std::size_t length_;
  std::size_t bins_;  // partition + 1 complex bins of the 2 * partition real FFT
  // First partition: taps [headStart_, headEnd_) used in time, others zero.
  std::vector<float> head_;
  std::size_t headStart_ = 0;
  std::size_t headEnd_ = 0;
  // Spectra of partitions 1 .. tailCount_ (the last with a non-zero tap),
  // split into real and imaginary parts (bins_ each), already scaled by the
  // inverse FFT's 1 / (2 P). Partitions before firstTail_ are all zero and
  // skipped. Without any, there are no plans and no transforms.
  FloatBuffer tailRe_;
  FloatBuffer tailIm_;
  std::size_t tailCount_ = 0;
  std::size_t firstTail_ = 1;
  void* forward_ = nullptr;  // fftwf_plan, real 2P -> complex P + 1
  void* inverse_ = nullptr;  // fftwf_plan, complex P + 1 -> real 2P
  // The response from Q on, with its first Q frames zero, partition Q;
  // null where one level is cheaper.
  std::unique_ptr<const ConvolverKernel> late_;
};

// One stream through a kernel: every buffer is allocated in the
// constructor; process() neither allocates, locks nor waits.
class Convolver {
 public:
  explicit Convolver(const ConvolverKernel& kernel);
  Convolver(const Convolver&) = delete;
  Convolver& operator=(const Convolver&) = delete;

  // out[i] = sum over k of response[k] * in[i - k], counting the samples of
  // earlier calls, for any count (also 0); in and out may be the same.
  void process(const float* in, float* out, std::size_t count) noexcept HOWL_NONBLOCKING;

 private:
  // One sample through this level: its output, tail plus head.
  float step(float x) noexcept HOWL_NONBLOCKING;
  void finishPartition() noexcept HOWL_NONBLOCKING;

  const ConvolverKernel& kernel_;
  // The stream through the kernel's late level, if it has one.
  std::unique_ptr<Convolver> late_;
  // The previous and the current input partition, 2P samples.
  FloatBuffer window_;
  std::size_t fill_ = 0;
  // Spectra of the last tailCount_ input windows, newest at newest_.
  FloatBuffer historyRe_;
  FloatBuffer historyIm_;
  std::size_t newest_ = 0;
  // Tail output for the current partition (P samples) and FFT work space.
  FloatBuffer tailOut_;
  FloatBuffer spectrum_;  // interleaved complex, P + 1 bins
  FloatBuffer sumRe_;
  FloatBuffer sumIm_;
  FloatBuffer time_;  // 2P
};

}  // namespace howl
