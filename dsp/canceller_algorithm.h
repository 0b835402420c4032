#pragma once

#include <concepts>
#include <memory>
#include <span>
#include <string_view>

#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"

namespace howl {

// An adaptation algorithm as the block processor uses it, once per block:
//   error(r, d)      prepares the estimate of the path's output for the
//                    reference r (the shifter's output of the previous
//                    block) and returns the error e = d - estimate, d
//                    being the conditioned microphone sample;
//   advance(e, next) adapts to that error and may prepare the next block's
//                    estimate, `next` being the next reference;
//   taps()           the estimate of the path, tap k for a delay of k
//                    samples at 8 kHz;
//   clear()          the first block's reset: taps and delay line to zero;
//   restart()        back to the start state after a runaway.
// It is built from the configuration on a thread that may allocate; its
// operations then run on the audio thread and never allocate, lock or wait.
template <typename C>
concept Canceller =
    std::constructible_from<C, const CancellerConfig&> &&
    requires(C canceller, const C& constCanceller, float r, float d, float e) {
      { canceller.error(r, d) } noexcept -> std::same_as<float>;
      { canceller.advance(e, r) } noexcept;
      { constCanceller.taps() } noexcept -> std::convertible_to<std::span<const float, kCancellerTaps>>;
      { canceller.clear() } noexcept;
      { canceller.restart() } noexcept;
    };

struct SignalPath;      // dsp/signal_path.h
struct TapPublication;  // dsp/tap_publication.h

// An engine's canceller with its type hidden: the engine makes one virtual
// call per block, behind which the block processor runs compiled for the
// canceller's own type (dsp/canceller_slot.h), so nothing inside a block is
// dispatched at run time.
class CancellerSlot {
 public:
  virtual ~CancellerSlot() = default;
  // One block of the stream (see processBlock in dsp/block_processor.h).
  virtual void processBlock(const SignalPathConfig& config, SignalPath& path,
                            TapPublication& publication, const StereoFrame* input,
                            StereoFrame* output) noexcept HOWL_NONBLOCKING = 0;
  // Owning thread only.
  virtual std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING = 0;
};

// One algorithm a configuration can name: how it is called and how an
// engine builds its slot. Make one with cancellerAlgorithm<C>(name)
// (dsp/canceller_slot.h); built-in ones are listed in
// dsp/canceller_registry.h.
struct CancellerAlgorithm {
  std::string_view name;
  std::unique_ptr<CancellerSlot> (*makeSlot)(const CancellerConfig& config);
};

}  // namespace howl
