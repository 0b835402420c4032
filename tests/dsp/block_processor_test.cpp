#include "dsp/block_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>

#include "dsp/fbblas.h"
#include "dsp/signal_path.h"
#include "dsp/soft_limit.h"
#include "tests/dsp/kernel_variant_scope.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, kFramesPerBlock>;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

class BlockProcessorTest : public ::testing::Test {
 protected:
  std::unique_ptr<SignalPath> path = std::make_unique<SignalPath>();
  std::unique_ptr<TapPublication> publication =
      std::make_unique<TapPublication>();
  std::int64_t cell = 0;
  std::mt19937 gen{1234};

  Block noise(float amplitude) {
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Block b;
    for (auto& f : b) f = {dist(gen), dist(gen)};
    return b;
  }

  Block run(const Block& in) {
    Block out;
    out.fill({-9.0f, -9.0f});
    processBlock(*path, *publication, in.data(), out.data(), cell);
    return out;
  }
};

TEST_F(BlockProcessorTest, FirstCallOnlyClearsTheCancellerAndWritesSilence) {
  path->canceller.cancellerTaps.fill(0.25f);
  path->canceller.referenceLine.fill(0.5f);
  publication->analysisActive = 0;
  publication->tapSnapshot.fill(7.0f);
  cell = -3;

  const Block out = run(noise(1.0f));

  for (const auto& f : out) {
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(f.right, 0.0f);
  }
  EXPECT_EQ(cell, -3);
  EXPECT_EQ(path->resetRequest, 0);
  EXPECT_EQ(path->blockCount, 0);
  EXPECT_EQ(path->shifter.shiftPhase, 0);
  EXPECT_TRUE(std::all_of(path->canceller.cancellerTaps.begin(),
                          path->canceller.cancellerTaps.end() - 1,
                          [](float t) { return t == 0.0f; }));
  EXPECT_TRUE(std::all_of(path->canceller.referenceLine.begin(),
                          path->canceller.referenceLine.end() - 1,
                          [](float t) { return t == 0.0f; }));
  for (const auto& entry : path->decimateBy3State.entry) {
    EXPECT_EQ(entry.left, 0.0);
  }
  EXPECT_EQ(publication->tapSnapshot[0], 7.0f);

  run(noise(1.0f));
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(path->blockCount, 1);
  EXPECT_EQ(path->shifter.shiftPhase, 1);
}

TEST_F(BlockProcessorTest, SilenceInGivesExactZerosOut) {
  for (int block = 0; block < 20000; ++block) {
    const Block out = run(Block{});
    for (const auto& f : out) {
      ASSERT_EQ(bits(f.left), 0u) << block;
      ASSERT_EQ(bits(f.right), 0u) << block;
    }
  }
  EXPECT_EQ(cell, 19999);
}

TEST_F(BlockProcessorTest, RightOutputSilentAndLeftBoundedUnderLoudInput) {
  const float ceiling = static_cast<float>(0.99f * std::numbers::pi / 2.0);
  float loudest = 0.0f;
  for (int block = 0; block < 20000; ++block) {
    // Far beyond full scale, yet within what the canceller adapts to stably.
    const Block out = run(noise(50.0f));
    for (const auto& f : out) {
      ASSERT_EQ(bits(f.right), 0u) << block;
      ASSERT_LE(std::abs(f.left), ceiling) << block;
      loudest = std::max(loudest, std::abs(f.left));
    }
  }
  EXPECT_GT(loudest, 1.0f);  // the limiter bends, it does not clip at 1
}

// The taps are copied only while a reader wants them and does not hold the
// snapshot; then in every block, so the snapshot is the latest set.
TEST_F(BlockProcessorTest, SnapshotRefreshedOnlyWhileWantedAndNotHeld) {
  const auto snapshotIsTheTaps = [&] {
    return std::equal(publication->tapSnapshot.begin(), publication->tapSnapshot.end(),
                      path->canceller.cancellerTaps.begin());
  };
  run(Block{});  // reset call
  requestSnapshot(*publication);
  for (int block = 0; block < 500; ++block) run(noise(1.0f));
  ASSERT_EQ(publication->analysisActive.load(), 1);  // start value: held
  EXPECT_TRUE(std::all_of(publication->tapSnapshot.begin(),
                          publication->tapSnapshot.end(),
                          [](float t) { return t == 0.0f; }));
  EXPECT_EQ(cell, 500);  // processing and counting go on regardless

  publication->analysisActive = 0;
  for (int block = 0; block < 500; ++block) {
    run(noise(1.0f));
    ASSERT_TRUE(snapshotIsTheTaps()) << block;
  }
  const auto lastPublished = publication->tapSnapshot;
  EXPECT_TRUE(std::any_of(lastPublished.begin(), lastPublished.end(),
                          [](float t) { return t != 0.0f; }));

  struct Phase {
    const char* what;
    std::int64_t held;
    std::int64_t wanted;
  };
  for (const Phase phase : {Phase{"nobody asks", 0, 0}, Phase{"held", 1, 1}}) {
    SCOPED_TRACE(phase.what);
    publication->analysisActive = phase.held;
    publication->snapshotWanted = phase.wanted;
    for (int block = 0; block < 50; ++block) run(noise(1.0f));
    EXPECT_EQ(publication->tapSnapshot, lastPublished);
    EXPECT_FALSE(snapshotIsTheTaps());
  }
  EXPECT_EQ(cell, 1100);
}

TEST_F(BlockProcessorTest, NonFiniteAndAbsurdInputSamplesEnterAsSilence) {
  SignalPath clean;
  TapPublication cleanPublication;
  std::int64_t cleanCell = 0;
  publication->analysisActive = 0;
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::max(), 1.0001e30f};
  for (int block = 0; block < 3000; ++block) {
    Block in = noise(0.5f);
    Block zeroed = in;
    if (block % 97 == 5) {
      const std::size_t frame = static_cast<std::size_t>(block) % 6;
      in[frame].left = specials[block % 5];
      in[(frame + 1) % 6].right = specials[(block + 1) % 5];
      zeroed[frame].left = 0.0f;
      zeroed[(frame + 1) % 6].right = 0.0f;
    }
    const Block out = run(in);
    Block expected;
    processBlock(clean, cleanPublication, zeroed.data(), expected.data(),
                 cleanCell);
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
      ASSERT_TRUE(std::isfinite(out[i].left));
    }
  }
  EXPECT_TRUE(std::all_of(publication->tapSnapshot.begin(),
                          publication->tapSnapshot.end(),
                          [](float t) { return std::isfinite(t); }));
}

// A sample no microphone delivers makes the path run away; the block that
// finds it is silent, and from the next block on the path behaves exactly
// like one that has just started.
TEST_F(BlockProcessorTest, ARunawayRestartsThePathFromItsStartState) {
  publication->analysisActive = 0;
  run(Block{});  // reset call
  for (int block = 0; block < 8000; ++block) run(noise(0.3f));
  ASSERT_EQ(path->restartCount, 0);

  Block spike = noise(0.3f);
  spike[2].left = 1e30f;
  const Block restartBlock = run(spike);
  for (const auto& f : restartBlock) {
    EXPECT_EQ(bits(f.left), 0u);
    EXPECT_EQ(bits(f.right), 0u);
  }
  EXPECT_EQ(path->restartCount, 1);
  EXPECT_EQ(cell, 8001);  // the restart block is a processed block

  auto fresh = std::make_unique<SignalPath>();
  TapPublication freshPublication;
  std::int64_t freshCell = 0;
  processBlock(*fresh, freshPublication, Block{}.data(), Block{}.data(), freshCell);
  for (int block = 0; block < 8000; ++block) {
    const Block in = noise(0.3f);
    const Block out = run(in);
    Block expected;
    processBlock(*fresh, freshPublication, in.data(), expected.data(), freshCell);
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
    }
  }
  EXPECT_EQ(path->canceller.cancellerTaps, fresh->canceller.cancellerTaps);
  EXPECT_EQ(path->canceller.referencePos, fresh->canceller.referencePos);
  EXPECT_EQ(path->shifter.shiftPhase, fresh->shifter.shiftPhase);
  EXPECT_EQ(path->restartCount, 1);
}

// The block written out plainly in its defined order, on separate state:
// decimate, loudspeaker filter of the previous shifter output, microphone
// filters, canceller with that same previous output as reference, shifter,
// interpolate, limit.
struct ReferenceBlock {
  SignalPath s;
  PathStages stages;
  Block operator()(const Block& in) {
    Block out;
    StereoFrame m16a, m16b, m8;
    decimateBy3(s.decimateBy3State, in[0], in[1], in[2], in[3], in[4], in[5],
                m16a, m16b);
    decimateBy2(s.decimateBy2State, m16a, m16b, m8);
    const float r = s.previousOutput;
    const StereoFrame speaker{speakerDeemphasis(s.speakerDeemphasisState, r),
                              0.0f};
    const float d = micLowPass(
        s.micLowPassState,
        micHighPass(s.micHighPassState,
                    micEmphasis(s.micEmphasisState, m8.left)));
    const float e = stages.cancel ? cancellerStep(s.canceller, r, d) : d;
    s.previousOutput = stages.shift ? frequencyShifter(s.shifter, e) : e;
    StereoFrame s16a, s16b;
    interpolateBy2(s.interpolateBy2State, speaker, s16a, s16b);
    interpolateBy3(s.interpolateBy3State, s16a, s16b, out[0], out[1], out[2],
                   out[3], out[4], out[5]);
    for (auto& f : out) f.left = softLimit(f.left, kOutputLimit);
    return out;
  }
};

// In every kernel variant: the block processor runs the canceller's update
// and next estimate as one pass, the reference as the two plain calls.
TEST_F(BlockProcessorTest, MatchesThePlainOrderOfOperationsToTheBit) {
  for (FbblasVariant variant : test::kAllVariants) {
    test::KernelVariantScope scope(variant);
    if (!scope.active()) continue;
    SCOPED_TRACE(fbblasVariantName(variant));
    path = std::make_unique<SignalPath>();
    auto reference = std::make_unique<ReferenceBlock>();
    run(Block{});  // reset call; the reference starts cleared already
    for (int block = 0; block < 4000; ++block) {
      const Block in = noise(0.3f);
      const Block out = run(in);
      const Block expected = (*reference)(in);
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
        ASSERT_EQ(bits(out[i].right), bits(expected[i].right)) << block;
      }
    }
    EXPECT_EQ(bits(path->previousOutput), bits(reference->s.previousOutput));
    EXPECT_EQ(path->canceller.cancellerTaps, reference->s.canceller.cancellerTaps);
  }
}

// The simulation's switches: each combination follows the same plain order
// with the stage left out; without the canceller the taps stay at zero.
TEST_F(BlockProcessorTest, SwitchedOffStagesLeaveTheRestOfThePathAsItIs) {
  const PathStages table[] = {{false, true}, {true, false}, {false, false}};
  for (const PathStages stages : table) {
    SCOPED_TRACE(testing::Message() << "cancel " << stages.cancel << ", shift "
                                    << stages.shift);
    SignalPath& state = *(path = std::make_unique<SignalPath>());
    auto reference = std::make_unique<ReferenceBlock>();
    reference->stages = stages;
    Block out;
    processBlock(state, *publication, Block{}.data(), out.data(), cell, stages);
    for (int block = 0; block < 2000; ++block) {
      const Block in = noise(0.3f);
      processBlock(state, *publication, in.data(), out.data(), cell, stages);
      const Block expected = (*reference)(in);
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
      }
    }
    EXPECT_EQ(state.canceller.cancellerTaps, reference->s.canceller.cancellerTaps);
    if (!stages.cancel) {
      EXPECT_TRUE(std::all_of(state.canceller.cancellerTaps.begin(),
                              state.canceller.cancellerTaps.end(),
                              [](float t) { return t == 0.0f; }));
    }
  }
}

}  // namespace
}  // namespace howl
