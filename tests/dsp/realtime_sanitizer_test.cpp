// Built only with HOWL_SANITIZE=realtime. Shows that the sanitizer is live in
// this build: a heap allocation inside a function marked nonblocking is
// reported (and ends the process), while the real audio callback, run for
// many blocks, is not. The live program test, run in the same build, covers
// the callback on a real JACK server from start to stop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "dsp/audio_callback.h"
#include "dsp/nonblocking.h"

namespace howl {
namespace {

void* (*volatile allocate)(std::size_t) = std::malloc;

// The compile-time check would refuse this call; the point here is the
// run-time one.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
void* allocateWhereNothingMayBlock() noexcept HOWL_NONBLOCKING { return allocate(64); }
#pragma clang diagnostic pop

TEST(RealtimeSanitizer, ReportsAnAllocationInANonblockingFunction) {
  EXPECT_DEATH(std::free(allocateWhereNothingMayBlock()), "RealtimeSanitizer.*malloc");
}

TEST(RealtimeSanitizer, TheAudioCallbackNeverBlocks) {
  std::array<StereoFrame, 6> in{};
  std::array<StereoFrame, 6> out{};
  std::int64_t cell = 0;
  for (int block = 0; block < 20000; ++block) {
    in[static_cast<std::size_t>(block % 6)].left = static_cast<float>(block % 17) / 17.0f - 0.5f;
    ASSERT_EQ(audioBlockCallback(in.data(), out.data(), 6, nullptr, 0, &cell), paContinue);
  }
  EXPECT_EQ(cell, 19999);
}

}  // namespace
}  // namespace howl
