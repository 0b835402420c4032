#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/canceller_algorithm.h"
#include "dsp/howl_watch.h"
#include "dsp/nonblocking.h"
#include "dsp/signal_path.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"
#include "dsp/tap_publication.h"

namespace howl {

// One canceller as a whole: its signal path, its canceller (of the
// configured algorithm), its tap publication and its counters, with
// nothing shared with any other engine, so any number run in one process.
// The live program hands one to the stream as the callback's user data;
// `howl process`, the closed loop and the tests each build their own.
//
// Threads: one thread at a time runs the blocks (the audio thread while a
// stream runs) and owns the path and the canceller; the publication is
// shared with one reader through its handshake; the counters may be read
// from any thread. Built and destroyed off the audio thread.
class Engine {
 public:
  // Throws std::invalid_argument, naming the constant, for a configuration
  // no path can run with (a forgetting factor outside [0, 1), a negative or
  // non-finite step constant, a limit or level that is not positive).
  explicit Engine(const SignalPathConfig& config = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The frame loop of the stream and of every offline run: whole 6-frame
  // blocks of `frames` in order (exactly one for the live stream as
  // opened), a remainder answered with silence, so no buffer is read or
  // written beyond its end. A null input counts as silence; a null output
  // is not written. output may be input. Counts one call.
  void run(const StereoFrame* input, StereoFrame* output,
           std::size_t frames) noexcept HOWL_NONBLOCKING;

  // One block (see processBlock in dsp/block_processor.h).
  void processBlock(const StereoFrame* input, StereoFrame* output) noexcept HOWL_NONBLOCKING;

  TapPublication& publication() noexcept { return publication_; }
  const SignalPathConfig& config() const noexcept { return config_; }

  // Block thread only (or once the blocks have stopped).
  std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING;
  SignalPath& path() noexcept { return path_; }
  const SignalPath& path() const noexcept { return path_; }
  // The canceller if it is of type C, else null; block thread only.
  template <typename C>
  C* cancellerAs() noexcept;

  // The controls of a running engine, for one control thread (the main
  // thread of the live program, the caller of an offline run): each takes
  // effect at the start of the next block, which the block thread reads
  // without waiting. Locked, the canceller holds its taps and goes on
  // cancelling; a reset takes it back to its start (the start taps).
  void setLocked(bool locked) noexcept HOWL_NONBLOCKING;
  bool locked() const noexcept HOWL_NONBLOCKING;  // as last set; control thread
  void requestEstimateReset() noexcept HOWL_NONBLOCKING;

  // Howling and the kill switch's mutes, as the block thread judged them.
  // Any thread.
  const HowlWatch& howlWatch() const noexcept { return howlWatch_; }
  // Block thread, between blocks: the watch judges afresh from the next
  // block (HowlWatch::restartJudgement), for a caller that did not run
  // this engine for a while.
  void restartHowlWatch() noexcept HOWL_NONBLOCKING { howlWatch_.restartJudgement(); }

  // Calls of run so far. Any thread.
  std::uint64_t calls() const noexcept HOWL_NONBLOCKING;
  // Restarts of the path after a runaway, as of the end of the last run.
  // Any thread.
  std::int64_t restarts() const noexcept HOWL_NONBLOCKING;

 private:
  SignalPathConfig config_;
  SignalPath path_;
  std::unique_ptr<CancellerSlot> canceller_;
  TapPublication publication_;
  HowlWatch howlWatch_;
  // Where blocks go that the caller did not ask for (a null output).
  std::array<StereoFrame, kFramesPerBlock> discardedOutput_{};
  // Written by the control thread only, read by the block thread at the
  // start of each block.
  std::atomic<bool> lockRequest_{false};
  std::atomic<std::uint32_t> estimateResetRequests_{0};
  // Block thread only: the reset requests already carried out.
  std::uint32_t estimateResetsDone_ = 0;
  // Written by the block thread only.
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::int64_t> restarts_{0};
};

}  // namespace howl

#include "dsp/canceller_slot.h"

namespace howl {

template <typename C>
C* Engine::cancellerAs() noexcept {
  auto* model = dynamic_cast<CancellerModel<C>*>(canceller_.get());
  return model != nullptr ? &model->canceller() : nullptr;
}

}  // namespace howl
