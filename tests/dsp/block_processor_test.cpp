/*
 * Checks the engine's block processor against fixed expectations and against a plain step-by-step
 * reference. It covers several rules: the first call only clears state and writes silence, and
 * silence stays bit-exact zero. The right channel stays zero while the left is soft-limited. Tap
 * snapshots are published only while wanted and not held, and non-finite input enters as zero. A
 * runaway restarts the path, and every kernel variant and switch combination follows the plain
 * order of operations. Each test gets a fresh Engine and a fixed-seed generator, so its noise
 * repeats from run to run.
 */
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

#include "dsp/engine.h"
#include "dsp/fbblas.h"
#include "dsp/held_canceller.h"
#include "dsp/nlms_canceller.h"
#include "dsp/signal_path.h"
#include "dsp/soft_limit.h"
#include "tests/dsp/kernel_variant_scope.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, kFramesPerBlock>;

// Comparing bit patterns tells +0.0 from -0.0 and catches NaN, where ASSERT_EQ on floats would
// treat the two zeros as equal.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

class BlockProcessorTest : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  std::mt19937 gen{1234};

  SignalPath& path() { return engine->path(); }
  CancellerState& canceller() { return engine->cancellerAs<NlmsCanceller>()->state(); }
  TapPublication& publication() { return engine->publication(); }
  std::int64_t blocks() { return engine->path().blockCount; }

  Block noise(float amplitude) {
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Block b;
    for (auto& f : b) f = {dist(gen), dist(gen)};
    return b;
  }

  Block run(const Block& in) {
    Block out;
    // Any frame the processor fails to write keeps -9, and that value fails both the zero checks
    // and the limit checks.
    out.fill({-9.0f, -9.0f});
    engine->processBlock(in.data(), out.data());
    return out;
  }
};

TEST_F(BlockProcessorTest, FirstCallOnlyClearsTheCancellerAndWritesSilence) {
  // The state is loaded with non-zero values first, so that the effect of the clearing becomes
  // visible.
  canceller().cancellerTaps.fill(0.25f);
  canceller().referenceLine.fill(0.5f);
  publication().analysisActive = 0;
  publication().tapSnapshot.fill(7.0f);

  const Block out = run(noise(1.0f));

  for (const auto& f : out) {
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(f.right, 0.0f);
  }
  EXPECT_EQ(path().resetRequest, 0);
  EXPECT_EQ(path().blockCount, 0);
  EXPECT_EQ(path().shifter.shiftPhase, 0);
  // The last element lies outside the 2048 taps that clearing zeroes, so it keeps its preloaded
  // value and is left out of the check.
  EXPECT_TRUE(std::all_of(canceller().cancellerTaps.begin(),
                          canceller().cancellerTaps.end() - 1,
                          [](float t) { return t == 0.0f; }));
  EXPECT_TRUE(std::all_of(canceller().referenceLine.begin(),
                          canceller().referenceLine.end() - 1,
                          [](float t) { return t == 0.0f; }));
  for (const auto& entry : path().microphone.decimateBy3State.entry) {
    EXPECT_EQ(entry.left, 0.0);
  }
  // The snapshot is not touched even though analysisActive is 0, because the reset call does
  // nothing but clear.
  EXPECT_EQ(publication().tapSnapshot[0], 7.0f);

  run(noise(1.0f));
  EXPECT_EQ(blocks(), 1);
  EXPECT_EQ(path().blockCount, 1);
  // The second call is the first counted block, and the shifter phase advances by one per block.
  EXPECT_EQ(path().shifter.shiftPhase, 1);
}

TEST_F(BlockProcessorTest, SilenceInGivesExactZerosOut) {
  for (int block = 0; block < 20000; ++block) {
    const Block out = run(Block{});
    for (const auto& f : out) {
      ASSERT_EQ(bits(f.left), 0u) << block;
      ASSERT_EQ(bits(f.right), 0u) << block;
    }
  }
  // 20000 calls minus the uncounted reset call gives 19999.
  EXPECT_EQ(blocks(), 19999);
}

TEST_F(BlockProcessorTest, RightOutputSilentAndLeftBoundedUnderLoudInput) {
  // This is the limiter's bound: 0.99 * pi / 2 is about 1.555.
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
  // A peak above 1.0 shows the output is bent toward the ceiling rather than cut off at full
  // scale.
  EXPECT_GT(loudest, 1.0f);  // the limiter bends, it does not clip at 1
}

// The taps are copied only while a reader wants them and does not hold the
// snapshot; then in every block, so the snapshot is the latest set.
TEST_F(BlockProcessorTest, SnapshotRefreshedOnlyWhileWantedAndNotHeld) {
  const auto snapshotIsTheTaps = [&] {
    return std::equal(publication().tapSnapshot.begin(), publication().tapSnapshot.end(),
                      canceller().cancellerTaps.begin());
  };
  run(Block{});  // reset call
  requestSnapshot(publication());
  for (int block = 0; block < 500; ++block) run(noise(1.0f));
  // A new engine starts with analysisActive at 1, which counts as held, so the request is ignored
  // and the snapshot stays all zero.
  ASSERT_EQ(publication().analysisActive.load(), 1);  // start value: held
  EXPECT_TRUE(std::all_of(publication().tapSnapshot.begin(),
                          publication().tapSnapshot.end(),
                          [](float t) { return t == 0.0f; }));
  EXPECT_EQ(blocks(), 500);  // processing and counting go on regardless

  // Releasing the hold lets the copy start at once; after each block the snapshot must equal the
  // current taps.
  publication().analysisActive = 0;
  for (int block = 0; block < 500; ++block) {
    run(noise(1.0f));
    ASSERT_TRUE(snapshotIsTheTaps()) << block;
  }
  const auto lastPublished = publication().tapSnapshot;
  EXPECT_TRUE(std::any_of(lastPublished.begin(), lastPublished.end(),
                          [](float t) { return t != 0.0f; }));

  struct Phase {
    const char* what;
    std::int64_t held;
    std::int64_t wanted;
  };
  for (const Phase phase : {Phase{"nobody asks", 0, 0}, Phase{"held", 1, 1}}) {
    SCOPED_TRACE(phase.what);
    publication().analysisActive = phase.held;
    publication().snapshotWanted = phase.wanted;
    for (int block = 0; block < 50; ++block) run(noise(1.0f));
    EXPECT_EQ(publication().tapSnapshot, lastPublished);
    EXPECT_FALSE(snapshotIsTheTaps());
  }
  // 500 + 500 + 2 * 50 blocks gives 1100.
  EXPECT_EQ(blocks(), 1100);
}

TEST_F(BlockProcessorTest, NonFiniteAndAbsurdInputSamplesEnterAsSilence) {
  // The clean engine gets the same block with the bad samples replaced by 0.0, so bit-equal left
  // outputs show that each special value entered as silence.
  auto clean = std::make_unique<Engine>();
  publication().analysisActive = 0;
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::max(), 1.0001e30f};
  for (int block = 0; block < 3000; ++block) {
    Block in = noise(0.5f);
    Block zeroed = in;
    // Picks blocks 5, 102, 199 and so on. For block 102 the frame is 0, whose left sample gets
    // specials[2] (-infinity), and frame 1's right sample gets specials[3] (-max).
    if (block % 97 == 5) {
      const std::size_t frame = static_cast<std::size_t>(block) % 6;
      in[frame].left = specials[block % 5];
      in[(frame + 1) % 6].right = specials[(block + 1) % 5];
      zeroed[frame].left = 0.0f;
      zeroed[(frame + 1) % 6].right = 0.0f;
    }
    const Block out = run(in);
    Block expected;
    clean->processBlock(zeroed.data(), expected.data());
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
      ASSERT_TRUE(std::isfinite(out[i].left));
    }
  }
  EXPECT_TRUE(std::all_of(publication().tapSnapshot.begin(),
                          publication().tapSnapshot.end(),
                          [](float t) { return std::isfinite(t); }));
}

// A sample no microphone delivers makes the path run away; the block that
// finds it is silent, and from the next block on the path behaves exactly
// like one that has just started.
TEST_F(BlockProcessorTest, ARunawayRestartsThePathFromItsStartState) {
  publication().analysisActive = 0;
  run(Block{});  // reset call
  // 8000 blocks let the canceller adapt without triggering a restart.
  for (int block = 0; block < 8000; ++block) run(noise(0.3f));
  ASSERT_EQ(path().restartCount, 0);

  Block spike = noise(0.3f);
  // 1e30 lies just below the 1.0001e30 that the previous test shows entering as silence, so this
  // sample is admitted and drives the path out of range.
  spike[2].left = 1e30f;
  const Block restartBlock = run(spike);
  for (const auto& f : restartBlock) {
    EXPECT_EQ(bits(f.left), 0u);
    EXPECT_EQ(bits(f.right), 0u);
  }
  EXPECT_EQ(path().restartCount, 1);
  EXPECT_EQ(blocks(), 8001);  // the restart block is a processed block

  auto fresh = std::make_unique<Engine>();
  const CancellerState& freshCanceller = fresh->cancellerAs<NlmsCanceller>()->state();
  // The fresh engine gets its own reset call. From then on both engines receive identical blocks
  // and must agree bit for bit, both in output and in final state.
  fresh->processBlock(Block{}.data(), Block{}.data());
  for (int block = 0; block < 8000; ++block) {
    const Block in = noise(0.3f);
    const Block out = run(in);
    Block expected;
    fresh->processBlock(in.data(), expected.data());
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
    }
  }
  EXPECT_EQ(canceller().cancellerTaps, freshCanceller.cancellerTaps);
  EXPECT_EQ(canceller().referencePos, freshCanceller.referencePos);
  EXPECT_EQ(path().shifter.shiftPhase, fresh->path().shifter.shiftPhase);
  EXPECT_EQ(path().restartCount, 1);
}

// The block written out plainly in its defined order, on separate state:
// decimate, loudspeaker filter of the previous shifter output, microphone
// filters, canceller with that same previous output as reference, shifter,
// interpolate, limit.
struct ReferenceBlock {
  DecimateBy3State decimateBy3State;
  DecimateBy2State decimateBy2State;
  MicEmphasisState micEmphasisState;
  MicHighPassState micHighPassState;
  MicLowPassState micLowPassState;
  CancellerState canceller;
  FrequencyShifterState shifter;
  SpeakerDeemphasisState speakerDeemphasisState;
  InterpolateBy2State interpolateBy2State;
  InterpolateBy3State interpolateBy3State;
  // Holds the previous block's shifter output, which feeds both the loudspeaker filter and the
  // canceller reference, giving a one-block delay; it starts at 0.
  float previousOutput = 0.0f;
  bool cancel = true;
  bool shift = true;

  Block operator()(const Block& in) {
    Block out;
    StereoFrame m16a, m16b, m8;
    // Six frames become two and then one, so the inner path handles one sample per block and
    // interpolation expands it back to six.
    decimateBy3(decimateBy3State, in[0], in[1], in[2], in[3], in[4], in[5], m16a, m16b);
    decimateBy2(decimateBy2State, m16a, m16b, m8);
    const float r = previousOutput;
    // The right channel of the loudspeaker frame is always 0, which is why the engine's right
    // output stays silent.
    const StereoFrame speaker{speakerDeemphasis(speakerDeemphasisState, r), 0.0f};
    const float d = micLowPass(
        micLowPassState, micHighPass(micHighPassState, micEmphasis(micEmphasisState, m8.left)));
    // With cancel off, the filtered microphone sample passes through unchanged, which is what the
    // engine must reproduce with kHeldCanceller.
    const float e = cancel ? cancellerStep(canceller, r, d) : d;
    previousOutput = shift ? frequencyShifter(shifter, e) : e;
    StereoFrame s16a, s16b;
    interpolateBy2(interpolateBy2State, speaker, s16a, s16b);
    interpolateBy3(interpolateBy3State, s16a, s16b, out[0], out[1], out[2], out[3], out[4],
                   out[5]);
    // Only the left channel is limited, since the right is already zero.
    for (auto& f : out) f.left = softLimit(f.left, kOutputLimit);
    return out;
  }
};

// In every kernel variant: the block processor runs the canceller's update
// and next estimate as one pass, the reference as the two plain calls.
TEST_F(BlockProcessorTest, MatchesThePlainOrderOfOperationsToTheBit) {
  for (FbblasVariant variant : test::kAllVariants) {
    test::KernelVariantScope scope(variant);
    // The scope is inactive when the processor lacks this variant; that variant is then skipped.
    if (!scope.active()) continue;
    SCOPED_TRACE(fbblasVariantName(variant));
    // Both the engine and the reference are rebuilt for each variant, so no state carries over
    // from the previous variant.
    engine = std::make_unique<Engine>();
    auto reference = std::make_unique<ReferenceBlock>();
    // The engine is run on the same BlockProcessorTest fixture, so the fresh engine's first call
    // is again only a reset and must come before the comparison.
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
    // Comparing the final reference sample and the taps catches drift that the limited output
    // alone could hide.
    EXPECT_EQ(bits(path().previousOutput), bits(reference->previousOutput));
    EXPECT_EQ(canceller().cancellerTaps, reference->canceller.cancellerTaps);
  }
}

// The simulation's switches: each combination follows the same plain order
// with the stage left out; with the canceller held its taps stay at zero.
TEST_F(BlockProcessorTest, SwitchedOffStagesLeaveTheRestOfThePathAsItIs) {
  struct Case {
    bool cancel;
    bool shift;
  };
  // The three switched combinations; both stages on is covered by the previous test.
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "cancel " << c.cancel << ", shift " << c.shift);
    SignalPathConfig config;
    // Switching the canceller off means swapping in the held canceller rather than setting a flag.
    if (!c.cancel) config.canceller.algorithm = &kHeldCanceller;
    config.shift = c.shift;
    engine = std::make_unique<Engine>(config);
    auto reference = std::make_unique<ReferenceBlock>();
    reference->cancel = c.cancel;
    reference->shift = c.shift;
    run(Block{});
    for (int block = 0; block < 2000; ++block) {
      const Block in = noise(0.3f);
      const Block out = run(in);
      const Block expected = (*reference)(in);
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        ASSERT_EQ(bits(out[i].left), bits(expected[i].left)) << block;
      }
    }
    // With cancel off the reference never steps its canceller, so its taps stay zero and the
    // engine's held taps must match them.
    const std::span<const float, kCancellerTaps> taps = engine->taps();
    EXPECT_TRUE(std::equal(taps.begin(), taps.end(), reference->canceller.cancellerTaps.begin()));
    if (!c.cancel) {
      EXPECT_TRUE(std::all_of(taps.begin(), taps.end(), [](float t) { return t == 0.0f; }));
    }
  }
}

}  // namespace
}  // namespace howl
