// Built only with HOWL_SANITIZE=realtime. Shows that the sanitizer is live in
// this build: a heap allocation inside a function marked nonblocking is
// reported (and ends the process), while the real audio callback, run for
// many blocks, is not. The live program test, run in the same build, covers
// the callback on a real JACK server from start to stop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dsp/audio_callback.h"
#include "dsp/canceller_registry.h"
#include "dsp/engine.h"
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

// Each built-in canceller algorithm, with a reader asking for the taps so
// that every block also publishes them.
TEST(RealtimeSanitizer, TheAudioCallbackNeverBlocks) {
  for (const CancellerAlgorithm* algorithm : builtInCancellers()) {
    SCOPED_TRACE(algorithm->name);
    SignalPathConfig config;
    config.canceller.algorithm = algorithm;
    const auto engine = std::make_unique<Engine>(config);
    engine->publication().analysisActive = 0;
    requestSnapshot(engine->publication());
    std::array<StereoFrame, 6> in{};
    std::array<StereoFrame, 6> out{};
    for (int block = 0; block < 20000; ++block) {
      in[static_cast<std::size_t>(block % 6)].left = static_cast<float>(block % 17) / 17.0f - 0.5f;
      ASSERT_EQ(audioBlockCallback(in.data(), out.data(), 6, nullptr, 0, engine.get()), paContinue);
    }
    EXPECT_EQ(engine->path().blockCount, 19999);
  }
}

}  // namespace
}  // namespace howl
