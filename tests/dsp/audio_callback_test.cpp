#include "dsp/audio_callback.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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
  EXPECT_TRUE(subnormalsFlushed());
#endif

  in.fill({0.1f, 0.1f});
  for (int block = 1; block <= 10; ++block) {
    EXPECT_EQ(audioBlockCallback(in.data(), out.data(), 6, nullptr, 0, &cell),
              paContinue);
  }
  EXPECT_EQ(cell, 10);
  EXPECT_EQ(liveSignalPath().blockCount, 10);

  // A missing buffer is silence in / output dropped, never a crash.
  EXPECT_EQ(audioBlockCallback(nullptr, out.data(), 6, nullptr, 0, &cell),
            paContinue);
  EXPECT_EQ(audioBlockCallback(in.data(), nullptr, 6, nullptr, 0, &cell),
            paContinue);
  EXPECT_EQ(cell, 12);
  EXPECT_EQ(liveTapPublication().analysisActive.load(), 1);
}

}  // namespace
}  // namespace howl
