#include "dsp/audio_callback.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/block_processor.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, 6>;

bool subnormalsFlushed() {
  volatile float tiny = 1e-39f;  // subnormal
  volatile float one = 1.0f;
  return tiny * one == 0.0f;
}

// One test: the live instances are the program's single state.
TEST(AudioBlockCallback, RunsTheLiveSignalPath) {
  std::int64_t cell = 0;
  Block in{}, out;
  out.fill({5.0f, 5.0f});

  EXPECT_EQ(audioBlockCallback(in.data(), out.data(), 6, nullptr, 0, &cell),
            paContinue);
  EXPECT_EQ(cell, 0);  // the reset call is not counted
  EXPECT_EQ(out[0].left, 0.0f);
  EXPECT_EQ(liveSignalPath().resetRequest, 0);

#if defined(__SSE__) || defined(_M_X64)
  // Flush-to-zero holds inside each call only: every call here runs on a
  // thread of its own that starts with subnormals on (as a restarted stream
  // would), reads subnormal input as zero, so from the cleared state every
  // output is exactly zero, and leaves its thread's setting as it was.
  const Block subnormal = [] {
    Block b;
    b.fill({1e-39f, -1e-39f});
    return b;
  }();
  bool allSilent = true;
  bool threadsRestored = true;
  for (int block = 0; block < 200; ++block) {
    std::thread([&] {
      const bool flushedBefore = subnormalsFlushed();
      audioBlockCallback(subnormal.data(), out.data(), 6, nullptr, 0, &cell);
      threadsRestored = threadsRestored && !flushedBefore && !subnormalsFlushed();
      for (const StereoFrame f : out) allSilent = allSilent && f.left == 0.0f && f.right == 0.0f;
    }).join();
  }
  EXPECT_TRUE(threadsRestored);
  EXPECT_TRUE(allSilent);
  EXPECT_FALSE(subnormalsFlushed());  // this thread's setting was never touched
  EXPECT_EQ(cell, 200);
  {
    // The probe is sensitive: without flushing the same input is heard.
    auto path = std::make_unique<SignalPath>();
    auto publication = std::make_unique<TapPublication>();
    std::int64_t unused = 0;
    bool heard = false;
    for (int block = 0; block < 201; ++block) {
      processBlock(*path, *publication, subnormal.data(), out.data(), unused);
      for (const StereoFrame f : out) heard = heard || f.left != 0.0f;
    }
    EXPECT_TRUE(heard);
  }
#endif
  const std::int64_t counted = cell;

  in.fill({0.1f, 0.1f});
  for (int block = 1; block <= 10; ++block) {
    EXPECT_EQ(audioBlockCallback(in.data(), out.data(), 6, nullptr, 0, &cell),
              paContinue);
  }
  EXPECT_EQ(cell, counted + 10);
  EXPECT_EQ(liveSignalPath().blockCount, counted + 10);

  // A missing buffer is silence in / output dropped, never a crash.
  EXPECT_EQ(audioBlockCallback(nullptr, out.data(), 6, nullptr, 0, &cell),
            paContinue);
  EXPECT_EQ(audioBlockCallback(in.data(), nullptr, 6, nullptr, 0, &cell),
            paContinue);
  EXPECT_EQ(cell, counted + 12);
  EXPECT_EQ(liveTapPublication().analysisActive.load(), 1);

  // Other frame counts: whole blocks are processed, a remainder is silenced,
  // nothing beyond the buffers is touched (exact-size heap buffers).
  struct Case {
    unsigned long frames;
    std::int64_t blocks;
  };
  for (const Case c : {Case{12, 2}, Case{4, 0}, Case{8, 1}, Case{0, 0}}) {
    std::vector<StereoFrame> input(c.frames, StereoFrame{0.1f, 0.1f});
    std::vector<StereoFrame> output(c.frames, StereoFrame{5.0f, 5.0f});
    const std::int64_t before = cell;
    EXPECT_EQ(audioBlockCallback(input.data(), output.data(), c.frames,
                                 nullptr, 0, &cell),
              paContinue);
    EXPECT_EQ(cell - before, c.blocks) << c.frames;
    for (std::size_t i = static_cast<std::size_t>(c.blocks) * 6;
         i < c.frames; ++i) {
      EXPECT_EQ(output[i].left, 0.0f) << c.frames;
      EXPECT_EQ(output[i].right, 0.0f) << c.frames;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.blocks) * 6; ++i) {
      EXPECT_NE(output[i].left, 5.0f) << c.frames;
    }
  }
}

}  // namespace
}  // namespace howl
