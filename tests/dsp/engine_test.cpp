#include "dsp/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "dsp/canceller_registry.h"
#include "dsp/canceller_slot.h"
#include "dsp/frequency_shifter.h"
#include "dsp/held_canceller.h"
#include "dsp/loudspeaker_chain.h"
#include "dsp/microphone_chain.h"
#include "dsp/nlms_canceller.h"
#include "dsp/pem_canceller.h"
#include "dsp/soft_limit.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, kFramesPerBlock>;

std::vector<Block> noiseBlocks(std::uint32_t seed, std::size_t count, float amplitude) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<Block> blocks(count);
  for (auto& b : blocks) {
    for (auto& f : b) f = {dist(gen), dist(gen)};
  }
  return blocks;
}

// What one engine's blocks give: every output sample and the final taps.
struct EngineRun {
  std::vector<float> output;
  std::vector<float> taps;
  bool operator==(const EngineRun&) const = default;  // float ==: no NaN can occur here
};

struct EngineUnderTest {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  EngineRun run;
  EngineUnderTest() {
    engine->publication().analysisActive = 0;
    requestSnapshot(engine->publication());  // a copy after every block
  }
  void process(const Block& in) {
    Block out;
    engine->processBlock(in.data(), out.data());
    for (const StereoFrame& f : out) {
      run.output.push_back(f.left);
      run.output.push_back(f.right);
    }
  }
  EngineRun finish() {
    run.taps.assign(engine->taps().begin(), engine->taps().end());
    return run;
  }
};

EngineRun alone(const std::vector<Block>& input) {
  EngineUnderTest e;
  for (const Block& b : input) e.process(b);
  return e.finish();
}

// Two engines in one process share nothing: fed different input, each
// produces exactly what it produces alone, whether their blocks alternate
// on one thread or run at the same time on two (where ThreadSanitizer
// would report any state they share).
TEST(Engine, TwoEnginesRunIndependently) {
  const std::vector<Block> first = noiseBlocks(1, 6000, 0.3f);
  const std::vector<Block> second = noiseBlocks(2, 6000, 0.5f);
  const EngineRun firstAlone = alone(first);
  const EngineRun secondAlone = alone(second);
  ASSERT_NE(firstAlone, secondAlone);

  EngineUnderTest a, b;
  for (std::size_t n = 0; n < first.size(); ++n) {
    a.process(first[n]);
    b.process(second[n]);
  }
  EXPECT_EQ(a.finish(), firstAlone);
  EXPECT_EQ(b.finish(), secondAlone);

  EngineUnderTest c, d;
  std::thread other([&] {
    for (const Block& block : second) d.process(block);
  });
  for (const Block& block : first) c.process(block);
  other.join();
  EXPECT_EQ(c.finish(), firstAlone);
  EXPECT_EQ(d.finish(), secondAlone);
}

// An adaptation algorithm written only here: sign-error LMS over 2048 taps,
// taps[k] += mu * sign(e) * r[n - k], with mu the configuration's step
// constant. It counts the resets and restarts the engine asks for.
class SignErrorLms {
 public:
  explicit SignErrorLms(const CancellerConfig& config) noexcept
      : mu_(static_cast<float>(config.stepConstant)) {}

  float error(float r, float d) noexcept {
    for (std::size_t k = kTaps - 1; k > 0; --k) line_[k] = line_[k - 1];
    line_[0] = r;
    float y = 0.0f;
    for (std::size_t k = 0; k < kTaps; ++k) y += taps_[k] * line_[k];
    return d - y;
  }
  void advance(float e, float /*nextR*/) noexcept {
    const float step = e > 0.0f ? mu_ : e < 0.0f ? -mu_ : 0.0f;
    for (std::size_t k = 0; k < kTaps; ++k) taps_[k] += step * line_[k];
  }
  std::span<const float, kCancellerTaps> taps() const noexcept { return taps_; }
  void clear() noexcept {
    ++clears;
    taps_.fill(0.0f);
    line_.fill(0.0f);
  }
  void restart() noexcept {
    ++restarts;
    taps_.fill(0.0f);
    line_.fill(0.0f);
  }

  int clears = 0;
  int restarts = 0;

 private:
  static constexpr std::size_t kTaps = kCancellerTaps;
  float mu_;
  std::array<float, kTaps> taps_{};
  std::array<float, kTaps> line_{};
};

constexpr CancellerAlgorithm kSignErrorLms = cancellerAlgorithm<SignErrorLms>("sign-error LMS");

// The live block written out plainly around the same algorithm: the chains,
// the canceller with the previous shifter output as reference, the shifter,
// the limiter.
struct PlainBlock {
  MicrophoneChain microphone;
  LoudspeakerChain loudspeaker;
  FrequencyShifterState shifter;
  SignErrorLms canceller;
  float previousOutput = 0.0f;

  explicit PlainBlock(const CancellerConfig& config) : canceller(config) {}

  Block operator()(const Block& in) {
    Block out;
    const float r = previousOutput;
    loudspeaker.process(r, out.data());
    const float e = canceller.error(r, microphone.process(in.data()));
    previousOutput = frequencyShifter(shifter, e);
    canceller.advance(e, previousOutput);
    for (StereoFrame& f : out) f.left = softLimit(f.left, kOutputLimit);
    return out;
  }
};

// A second algorithm plugs in through the configuration alone: the engine
// builds it, runs it in the live order, publishes its taps, clears it in the
// reset call and restarts it with the path.
TEST(Engine, ACancellerPlugsInThroughTheConfiguration) {
  SignalPathConfig config;
  config.canceller.algorithm = &kSignErrorLms;
  config.canceller.stepConstant = 1e-5;
  Engine engine(config);
  SignErrorLms* canceller = engine.cancellerAs<SignErrorLms>();
  ASSERT_NE(canceller, nullptr);
  EXPECT_EQ(engine.cancellerAs<NlmsCanceller>(), nullptr);
  engine.publication().analysisActive = 0;
  requestSnapshot(engine.publication());

  Block out;
  engine.processBlock(Block{}.data(), out.data());  // reset call
  EXPECT_EQ(canceller->clears, 1);

  auto plain = std::make_unique<PlainBlock>(config.canceller);
  for (const Block& in : noiseBlocks(3, 4000, 0.3f)) {
    engine.processBlock(in.data(), out.data());
    const Block expected = (*plain)(in);
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].left),
                std::bit_cast<std::uint32_t>(expected[i].left));
      ASSERT_EQ(out[i].right, 0.0f);
    }
  }
  EXPECT_EQ(canceller->taps()[5], plain->canceller.taps()[5]);
  EXPECT_NE(canceller->taps()[0], 0.0f);
  ASSERT_TRUE(beginSnapshotRead(engine.publication()));
  EXPECT_TRUE(std::equal(engine.publication().tapSnapshot.begin(),
                         engine.publication().tapSnapshot.end(), canceller->taps().begin()));
  endSnapshotRead(engine.publication());

  Block spike{};
  spike[2].left = 1e20f;  // beyond any microphone: the path runs away
  engine.processBlock(spike.data(), out.data());
  EXPECT_EQ(canceller->restarts, 1);
  EXPECT_EQ(engine.path().restartCount, 1);
}

// The canceller switched off ignores any start taps: it holds zero.
SignalPathConfig fullHeld() {
  SignalPathConfig config;
  config.canceller.algorithm = &kHeldCanceller;
  config.canceller.startTaps.emplace().fill(0.25f);
  return config;
}

// A saved room: the normalised LMS starts from the configured taps and
// learns from them; a runaway takes it to zero, not back to taps that may
// be what ran away.
TEST(Engine, StartsFromTheConfiguredTapsAndRestartsFromZero) {
  SignalPathConfig config;
  auto& start = config.canceller.startTaps.emplace();
  for (std::size_t k = 0; k < start.size(); ++k) start[k] = 0.5f / static_cast<float>(k + 1);
  Engine engine(config);
  engine.publication().analysisActive = 0;
  const auto startTaps = [&] {
    return std::equal(start.begin(), start.end(), engine.taps().begin());
  };
  EXPECT_TRUE(startTaps());
  Block out;
  engine.processBlock(Block{}.data(), out.data());  // reset call
  EXPECT_TRUE(startTaps());
  for (const Block& in : noiseBlocks(4, 800, 0.3f)) engine.processBlock(in.data(), out.data());
  EXPECT_FALSE(startTaps());

  Block spike{};
  spike[2].left = 1e20f;  // beyond any microphone: the path runs away
  engine.processBlock(spike.data(), out.data());
  ASSERT_EQ(engine.path().restartCount, 1);
  EXPECT_TRUE(std::all_of(engine.taps().begin(), engine.taps().end(),
                          [](float t) { return t == 0.0f; }));

  Engine held(fullHeld());
  EXPECT_TRUE(std::all_of(held.taps().begin(), held.taps().end(), [](float t) { return t == 0.0f; }));
}

// Locked, the taps hold from the next block on while the canceller goes on
// cancelling with them; unlocked, it learns again; a reset takes it back to
// the start taps at the next block.
TEST(Engine, LocksAndResetsAtTheNextBlock) {
  SignalPathConfig config;
  config.canceller.startTaps.emplace().fill(0.0f);
  (*config.canceller.startTaps)[3] = 0.25f;
  Engine engine(config);
  engine.publication().analysisActive = 0;
  const std::vector<Block> noise = noiseBlocks(5, 3000, 0.3f);
  Block out;
  engine.processBlock(Block{}.data(), out.data());  // reset call
  for (std::size_t n = 0; n < 1000; ++n) engine.processBlock(noise[n].data(), out.data());

  engine.setLocked(true);
  EXPECT_TRUE(engine.locked());
  const std::vector<float> held(engine.taps().begin(), engine.taps().end());
  float largestOutput = 0.0f;
  for (std::size_t n = 1000; n < 2000; ++n) {
    engine.processBlock(noise[n].data(), out.data());
    for (const StereoFrame& f : out) largestOutput = std::max(largestOutput, std::abs(f.left));
  }
  EXPECT_TRUE(std::equal(held.begin(), held.end(), engine.taps().begin()));
  EXPECT_GT(largestOutput, 0.0f);

  engine.setLocked(false);
  engine.processBlock(noise[2000].data(), out.data());
  EXPECT_FALSE(std::equal(held.begin(), held.end(), engine.taps().begin()));

  engine.requestEstimateReset();
  engine.requestEstimateReset();  // two before a block: one reset
  EXPECT_FALSE(std::equal(config.canceller.startTaps->begin(), config.canceller.startTaps->end(),
                          engine.taps().begin()));
  engine.setLocked(true);
  engine.processBlock(noise[2001].data(), out.data());
  EXPECT_TRUE(std::equal(config.canceller.startTaps->begin(), config.canceller.startTaps->end(),
                         engine.taps().begin()));
  EXPECT_EQ(engine.path().restartCount, 0);  // the path itself went on
}

// The controls from another thread while blocks run: under
// ThreadSanitizer any unsynchronised access would be reported. Whatever
// the interleaving, a reset then holds the start taps while locked.
TEST(Engine, ControlsFromAnotherThreadWhileBlocksRun) {
  Engine engine;
  engine.publication().analysisActive = 0;
  const std::vector<Block> noise = noiseBlocks(6, 500, 0.3f);
  std::atomic<bool> running{true};
  std::thread blocks([&] {
    Block out;
    std::size_t n = 0;
    while (running.load(std::memory_order_acquire)) {
      engine.processBlock(noise[n++ % noise.size()].data(), out.data());
    }
  });
  for (int i = 0; i < 2000; ++i) {
    engine.setLocked(i % 2 == 0);
    if (i % 7 == 0) engine.requestEstimateReset();
  }
  engine.setLocked(true);
  running.store(false, std::memory_order_release);
  blocks.join();
  engine.requestEstimateReset();
  Block out;
  engine.processBlock(noise[0].data(), out.data());
  engine.processBlock(noise[1].data(), out.data());
  EXPECT_TRUE(std::all_of(engine.taps().begin(), engine.taps().end(),
                          [](float t) { return t == 0.0f; }));
}

TEST(CancellerRegistry, FindsTheBuiltInAlgorithmsByName) {
  struct Case {
    std::string_view name;
    const CancellerAlgorithm* expected;
  };
  for (const Case c : {Case{"nlms", &kNlmsCanceller}, Case{"pem", &kPemCanceller},
                       Case{"off", &kHeldCanceller}, Case{"NLMS", nullptr}, Case{"", nullptr}}) {
    EXPECT_EQ(findCanceller(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(builtInCancellers().size(), 3u);
}

TEST(Engine, RefusesConstantsNoPathRunsWith) {
  struct Case {
    const char* what;
    void (*spoil)(SignalPathConfig&);
  };
  const Case cases[] = {
      {"forgetting 1", [](SignalPathConfig& c) { c.canceller.powerForgetting = 1.0; }},
      {"forgetting < 0", [](SignalPathConfig& c) { c.canceller.powerForgetting = -0.1; }},
      {"forgetting NaN", [](SignalPathConfig& c) { c.canceller.powerForgetting = std::nan(""); }},
      {"negative step", [](SignalPathConfig& c) { c.canceller.stepConstant = -6e-5; }},
      {"infinite step", [](SignalPathConfig& c) { c.canceller.stepConstant = INFINITY; }},
      {"zero start power", [](SignalPathConfig& c) { c.canceller.startReferencePower = 0.0f; }},
      {"zero power floor", [](SignalPathConfig& c) { c.canceller.stepPowerFloor = 0.0; }},
      {"zero limit", [](SignalPathConfig& c) { c.outputLimit = 0.0f; }},
      {"zero ceiling", [](SignalPathConfig& c) { c.inputCeiling = 0.0f; }},
      {"NaN runaway level", [](SignalPathConfig& c) { c.runawayLevel = std::nanf(""); }},
      {"model order 0", [](SignalPathConfig& c) { c.canceller.pem.modelOrder = 0; }},
      {"model order 33", [](SignalPathConfig& c) { c.canceller.pem.modelOrder = 33; }},
      {"model window within the order",
       [](SignalPathConfig& c) { c.canceller.pem.modelWindow = c.canceller.pem.modelOrder; }},
      {"model window 1025", [](SignalPathConfig& c) { c.canceller.pem.modelWindow = 1025; }},
      {"model interval 0", [](SignalPathConfig& c) { c.canceller.pem.modelInterval = 0; }},
      {"model interval beyond the window",
       [](SignalPathConfig& c) { c.canceller.pem.modelInterval = c.canceller.pem.modelWindow + 1; }},
      {"negative correction", [](SignalPathConfig& c) { c.canceller.pem.whiteNoiseCorrection = -1e-3; }},
      {"NaN silence floor", [](SignalPathConfig& c) { c.canceller.pem.silenceFloor = std::nan(""); }},
      {"prewhitened step 2", [](SignalPathConfig& c) { c.canceller.pem.stepSize = 2.0; }},
      {"zero regularisation", [](SignalPathConfig& c) { c.canceller.pem.regularisation = 0.0; }},
      {"pitch lag 0", [](SignalPathConfig& c) { c.canceller.pem.pitchShortestLag = 0; }},
      {"pitch lags reversed",
       [](SignalPathConfig& c) {
         c.canceller.pem.pitchShortestLag = 100;
         c.canceller.pem.pitchLongestLag = 99;
       }},
      {"pitch lag 161", [](SignalPathConfig& c) { c.canceller.pem.pitchLongestLag = 161; }},
      {"pitch gain 1", [](SignalPathConfig& c) { c.canceller.pem.pitchLargestGain = 1.0; }},
      {"pitch threshold NaN",
       [](SignalPathConfig& c) { c.canceller.pem.pitchThreshold = std::nan(""); }},
  };
  for (const Case& c : cases) {
    SignalPathConfig config;
    c.spoil(config);
    EXPECT_THROW(Engine{config}, std::invalid_argument) << c.what;
  }
  SignalPathConfig frozen;  // a step of zero holds the taps: allowed
  frozen.canceller.stepConstant = 0.0;
  EXPECT_NO_THROW(Engine{frozen});
}

// A configuration that names no algorithm gets the normalised LMS.
TEST(Engine, TheDefaultAlgorithmIsTheNormalisedLms) {
  Engine engine;
  EXPECT_NE(engine.cancellerAs<NlmsCanceller>(), nullptr);
  SignalPathConfig held;
  held.canceller.algorithm = &kHeldCanceller;
  EXPECT_NE(Engine(held).cancellerAs<HeldCanceller>(), nullptr);
}

}  // namespace
}  // namespace howl
