#include "dsp/engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "dsp/levinson_durbin.h"
#include "dsp/nlms_canceller.h"
#include "dsp/pitch_predictor.h"

namespace howl {
namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read and written without waiting");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written without waiting");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "read and written without waiting");
static_assert(std::atomic<bool>::is_always_lock_free, "read and written without waiting");

// Stands in for an input buffer the caller did not supply.
constexpr std::array<StereoFrame, kFramesPerBlock> kSilentInput{};

void require(bool holds, const char* what) {
  if (!holds) throw std::invalid_argument(std::string("signal path configuration: ") + what);
}

// Refuses constants with which the path would not be the path at all (a
// power that never forgets or grows, a step into NaN, a limiter or a
// runaway check that cuts everything). NaN fails every comparison here.
void checkConstants(const SignalPathConfig& config) {
  const CancellerConfig& c = config.canceller;
  require(c.powerForgetting >= 0.0 && c.powerForgetting < 1.0,
          "the power forgetting factor must lie in [0, 1)");
  require(c.stepConstant >= 0.0 && std::isfinite(c.stepConstant),
          "the step constant must be finite and not negative");
  require(c.startReferencePower > 0.0f && std::isfinite(c.startReferencePower),
          "the start power must be finite and positive");
  require(c.stepPowerFloor > 0.0 && std::isfinite(c.stepPowerFloor),
          "the step's power floor must be finite and positive");
  const PemConfig& pem = c.pem;
  require(pem.modelOrder >= 1 && pem.modelOrder <= kMaxPredictorOrder,
          "the source model's order must lie in 1..32");
  require(pem.modelWindow > pem.modelOrder && pem.modelWindow <= kMaxPredictorWindow,
          "the source model's window must exceed its order and be at most 1024 samples");
  require(pem.modelInterval >= 1 && pem.modelInterval <= pem.modelWindow,
          "the source model's interval must lie in 1..window samples");
  require(pem.whiteNoiseCorrection >= 0.0 && std::isfinite(pem.whiteNoiseCorrection),
          "the white-noise correction must be finite and not negative");
  require(pem.silenceFloor >= 0.0 && std::isfinite(pem.silenceFloor),
          "the source model's silence floor must be finite and not negative");
  require(pem.stepSize >= 0.0 && pem.stepSize < 2.0, "the prewhitened step must lie in [0, 2)");
  require(pem.regularisation > 0.0 && std::isfinite(pem.regularisation),
          "the prewhitened step's regularisation must be finite and positive");
  require(pem.pitchShortestLag >= 1 && pem.pitchShortestLag <= pem.pitchLongestLag &&
              pem.pitchLongestLag <= kMaxPitchLag,
          "the pitch lags must satisfy 1 <= shortest <= longest <= 160 samples");
  require(pem.pitchLargestGain >= 0.0 && pem.pitchLargestGain < 1.0,
          "the pitch predictor's largest gain must lie in [0, 1)");
  require(pem.pitchThreshold >= 0.0 && pem.pitchThreshold <= 1.0,
          "the pitch predictor's threshold must lie in [0, 1]");
  require(config.outputLimit > 0.0f && std::isfinite(config.outputLimit),
          "the output limit must be finite and positive");
  require(config.inputCeiling > 0.0f, "the input ceiling must be positive");
  require(config.runawayLevel > 0.0f, "the runaway level must be positive");
  const HowlWatchConfig& watch = config.howlWatch;
  require(watch.muteAfterSeconds >= 0.0 && std::isfinite(watch.muteAfterSeconds),
          "the howling time before a mute must be finite and not negative");
  require(watch.muteSeconds >= 0.0 && std::isfinite(watch.muteSeconds),
          "the mute's length must be finite and not negative");
  require(watch.detector.sampleRateHz > 0.0 && watch.detector.intervalSeconds > 0.0 &&
              watch.detector.criterion.windowSeconds > 0.0,
          "the howl detector's rate, interval and window must be positive");
}

std::unique_ptr<CancellerSlot> makeCanceller(const CancellerConfig& config) {
  const CancellerAlgorithm& algorithm =
      config.algorithm != nullptr ? *config.algorithm : kNlmsCanceller;
  if (algorithm.makeSlot == nullptr) {
    throw std::invalid_argument("canceller algorithm \"" + std::string(algorithm.name) +
                                "\" cannot be built");
  }
  return algorithm.makeSlot(config);
}

}  // namespace

Engine::Engine(const SignalPathConfig& config)
    : config_(config),
      canceller_((checkConstants(config), makeCanceller(config.canceller))),
      howlWatch_(config.howlWatch) {}

void Engine::processBlock(const StereoFrame* input, StereoFrame* output) noexcept {
  // relaxed: each control is a lone value the block thread acts on by
  // itself; no data written by the control thread is read on the strength
  // of it (the taps and the start taps belong to the block thread and the
  // configuration), so no ordering with other memory is needed. A request
  // seen a block late is still carried out at a block boundary.
  // A muted output plays nothing the microphone could echo: nothing to learn.
  path_.adapting = !lockRequest_.load(std::memory_order_relaxed) && !howlWatch_.muting();
  const std::uint32_t resets = estimateResetRequests_.load(std::memory_order_relaxed);
  if (resets != estimateResetsDone_) {
    estimateResetsDone_ = resets;  // requests that came together are one reset
    path_.estimateResetRequest = true;
  }
  canceller_->processBlock(config_, path_, publication_, input, output);
  // A mute that begins resets the estimate at the next block boundary.
  if (howlWatch_.afterBlock(input, output, kFramesPerBlock)) path_.estimateResetRequest = true;
}

// relaxed: see processBlock. The control thread is the only writer, so
// its own load and store need no read-modify-write either.
void Engine::setLocked(bool locked) noexcept { lockRequest_.store(locked, std::memory_order_relaxed); }

bool Engine::locked() const noexcept { return lockRequest_.load(std::memory_order_relaxed); }

void Engine::requestEstimateReset() noexcept {
  estimateResetRequests_.store(estimateResetRequests_.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
}

void Engine::run(const StereoFrame* input, StereoFrame* output, std::size_t frames) noexcept {
  std::size_t frame = 0;
  for (; frame + kFramesPerBlock <= frames; frame += kFramesPerBlock) {
    processBlock(input != nullptr ? input + frame : kSilentInput.data(),
                 output != nullptr ? output + frame : discardedOutput_.data());
  }
  if (output != nullptr) {
    std::fill(output + frame, output + frames, StereoFrame{});
  }
  // One writer for each, so a plain load and store. relaxed: lone counters;
  // no other data is read on the strength of them.
  restarts_.store(path_.restartCount, std::memory_order_relaxed);
  calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::span<const float, kCancellerTaps> Engine::taps() const noexcept {
  return canceller_->taps();
}

// relaxed: see run.
std::uint64_t Engine::calls() const noexcept { return calls_.load(std::memory_order_relaxed); }

std::int64_t Engine::restarts() const noexcept { return restarts_.load(std::memory_order_relaxed); }

}  // namespace howl
