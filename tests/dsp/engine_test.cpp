#include "dsp/engine.h"

#include <gtest/gtest.h>

#include <array>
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

TEST(CancellerRegistry, FindsTheBuiltInAlgorithmsByName) {
  struct Case {
    std::string_view name;
    const CancellerAlgorithm* expected;
  };
  for (const Case c : {Case{"nlms", &kNlmsCanceller}, Case{"off", &kHeldCanceller},
                       Case{"NLMS", nullptr}, Case{"", nullptr}}) {
    EXPECT_EQ(findCanceller(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(builtInCancellers().size(), 2u);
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
