#include "dsp/audio_callback.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/engine.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, 6>;

bool subnormalsFlushed() {
  volatile float tiny = 1e-39f;  // subnormal
  volatile float one = 1.0f;
  return tiny * one == 0.0f;
}

int callback(Engine& engine, const StereoFrame* in, StereoFrame* out, unsigned long frames) {
  return audioBlockCallback(in, out, frames, nullptr, 0, &engine);
}

TEST(AudioBlockCallback, RunsTheEngineItIsGiven) {
  auto engine = std::make_unique<Engine>();
  Block in{}, out;
  out.fill({5.0f, 5.0f});

  EXPECT_EQ(callback(*engine, in.data(), out.data(), 6), paContinue);
  EXPECT_EQ(engine->path().blockCount, 0);  // the reset call is not counted
  EXPECT_EQ(out[0].left, 0.0f);
  EXPECT_EQ(engine->path().resetRequest, 0);

  in.fill({0.1f, 0.1f});
  for (int block = 1; block <= 10; ++block) {
    EXPECT_EQ(callback(*engine, in.data(), out.data(), 6), paContinue);
  }
  EXPECT_EQ(engine->path().blockCount, 10);
  EXPECT_EQ(engine->calls(), 11u);

  // A missing buffer is silence in / output dropped, never a crash.
  EXPECT_EQ(callback(*engine, nullptr, out.data(), 6), paContinue);
  EXPECT_EQ(callback(*engine, in.data(), nullptr, 6), paContinue);
  EXPECT_EQ(engine->path().blockCount, 12);
  EXPECT_EQ(engine->publication().analysisActive.load(), 1);
}

#if defined(__SSE__) || defined(_M_X64)
// Flush-to-zero holds inside each call only: every call here runs on a
// thread of its own that starts with subnormals on (as a restarted stream
// would), reads subnormal input as zero, so from the cleared state every
// output is exactly zero, and leaves its thread's setting as it was.
TEST(AudioBlockCallback, FlushesSubnormalsForTheCallOnly) {
  auto engine = std::make_unique<Engine>();
  Block out;
  const Block subnormal = [] {
    Block b;
    b.fill({1e-39f, -1e-39f});
    return b;
  }();
  bool allSilent = true;
  bool threadsRestored = true;
  for (int block = 0; block < 201; ++block) {
    std::thread([&] {
      const bool flushedBefore = subnormalsFlushed();
      callback(*engine, subnormal.data(), out.data(), 6);
      threadsRestored = threadsRestored && !flushedBefore && !subnormalsFlushed();
      for (const StereoFrame f : out) allSilent = allSilent && f.left == 0.0f && f.right == 0.0f;
    }).join();
  }
  EXPECT_TRUE(threadsRestored);
  EXPECT_TRUE(allSilent);
  EXPECT_FALSE(subnormalsFlushed());  // this thread's setting was never touched
  EXPECT_EQ(engine->path().blockCount, 200);

  // The probe is sensitive: without flushing the same input is heard.
  auto unflushed = std::make_unique<Engine>();
  bool heard = false;
  for (int block = 0; block < 201; ++block) {
    unflushed->processBlock(subnormal.data(), out.data());
    for (const StereoFrame f : out) heard = heard || f.left != 0.0f;
  }
  EXPECT_TRUE(heard);
}
#endif

// Other frame counts: whole blocks are processed, a remainder is silenced,
// nothing beyond the buffers is touched (exact-size heap buffers).
TEST(AudioBlockCallback, ProcessesWholeBlocksAndSilencesARemainder) {
  auto engine = std::make_unique<Engine>();
  Block out;
  callback(*engine, Block{}.data(), out.data(), 6);  // reset call
  struct Case {
    unsigned long frames;
    std::int64_t blocks;
  };
  for (const Case c : {Case{12, 2}, Case{4, 0}, Case{8, 1}, Case{0, 0}}) {
    std::vector<StereoFrame> input(c.frames, StereoFrame{0.1f, 0.1f});
    std::vector<StereoFrame> output(c.frames, StereoFrame{5.0f, 5.0f});
    const std::int64_t before = engine->path().blockCount;
    EXPECT_EQ(callback(*engine, input.data(), output.data(), c.frames), paContinue);
    EXPECT_EQ(engine->path().blockCount - before, c.blocks) << c.frames;
    for (std::size_t i = static_cast<std::size_t>(c.blocks) * 6; i < c.frames; ++i) {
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
