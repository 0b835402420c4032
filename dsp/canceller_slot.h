#pragma once

#include <memory>
#include <string_view>

#include "dsp/block_processor.h"
#include "dsp/canceller_algorithm.h"

namespace howl {

// The slot of a canceller of type C: owns one C and runs processBlock
// compiled for it.
template <Canceller C>
class CancellerModel final : public CancellerSlot {
 public:
  explicit CancellerModel(const CancellerConfig& config) : canceller_(config) {}

  void processBlock(const SignalPathConfig& config, SignalPath& path, TapPublication& publication,
                    const StereoFrame* input,
                    StereoFrame* output) noexcept HOWL_NONBLOCKING override {
    howl::processBlock(config, path, canceller_, publication, input, output);
  }

  std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING override {
    return canceller_.taps();
  }

  C& canceller() noexcept { return canceller_; }

 private:
  C canceller_;
};

// The record of algorithm C under `name`: all a configuration needs to
// choose it. Adding an algorithm is its type, one of these and its tests.
template <Canceller C>
constexpr CancellerAlgorithm cancellerAlgorithm(std::string_view name) noexcept {
  return {name, [](const CancellerConfig& config) -> std::unique_ptr<CancellerSlot> {
            return std::make_unique<CancellerModel<C>>(config);
          }};
}

}  // namespace howl
