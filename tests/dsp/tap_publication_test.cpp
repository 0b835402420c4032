#include "dsp/tap_publication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "dsp/engine.h"

namespace howl {
namespace {

std::array<float, kSnapshotTaps> pattern(float value) {
  std::array<float, kSnapshotTaps> taps;
  taps.fill(value);
  return taps;
}

TEST(TapPublication, FlagsGovernTheCopy) {
  auto p = std::make_unique<TapPublication>();
  requestSnapshot(*p);
  publishTaps(*p, pattern(1.0f).data());  // analysisActive starts at 1
  EXPECT_EQ(p->tapSnapshot[0], 0.0f);

  endSnapshotRead(*p);
  publishTaps(*p, pattern(2.0f).data());
  EXPECT_EQ(p->tapSnapshot, pattern(2.0f));
  EXPECT_EQ(p->snapshotWriting.load(), 0);
  EXPECT_EQ(p->snapshotCopies.load(), 1);

  ASSERT_TRUE(beginSnapshotRead(*p));  // served already: no wait
  EXPECT_EQ(p->analysisActive.load(), 1);
  EXPECT_EQ(p->snapshotWanted.load(), 0);
  publishTaps(*p, pattern(3.0f).data());
  EXPECT_EQ(p->tapSnapshot, pattern(2.0f));
  endSnapshotRead(*p);
  EXPECT_EQ(p->analysisActive.load(), 0);

  // Released, but nobody asks: no copy.
  publishTaps(*p, pattern(4.0f).data());
  EXPECT_EQ(p->tapSnapshot, pattern(2.0f));
  EXPECT_EQ(p->snapshotCopies.load(), 1);
}

// With no audio thread to serve the request (a stopped stream), the reader
// gives up waiting and takes the last copy made.
TEST(TapPublication, WithoutAudioTheReaderTakesTheLastCopy) {
  auto p = std::make_unique<TapPublication>();
  endSnapshotRead(*p);
  requestSnapshot(*p);
  publishTaps(*p, pattern(5.0f).data());
  ASSERT_TRUE(beginSnapshotRead(*p));
  endSnapshotRead(*p);

  ASSERT_TRUE(beginSnapshotRead(*p));  // a new request nobody serves
  EXPECT_EQ(p->tapSnapshot, pattern(5.0f));
  EXPECT_EQ(p->snapshotWanted.load(), 0);  // withdrawn
  endSnapshotRead(*p);
}

TEST(TapPublication, ReadIsRefusedWhileACopyIsInProgress) {
  auto p = std::make_unique<TapPublication>();
  p->analysisActive = 0;
  p->snapshotWriting = 1;
  EXPECT_FALSE(beginSnapshotRead(*p));
  EXPECT_EQ(p->analysisActive.load(), 0);  // flag left low
}

// The audio side offers a distinct constant pattern each time; a reader
// holding the snapshot must always see one whole publication, and, when its
// request was served, one at least as new as the last set offered before it
// began to read. (A writer starved of the processor for longer than the
// reader waits leaves the reader the last copy, as a stopped stream does.)
TEST(TapPublicationConcurrency, ReaderSeesWholeAndLatestSnapshots) {
  auto p = std::make_unique<TapPublication>();
  std::atomic<bool> stop{false};
  std::atomic<long> published{0};
  std::atomic<float> offered{0.0f};
  std::thread writer([&] {
    std::array<float, kSnapshotTaps> taps{};
    for (float value = 1.0f; !stop.load(std::memory_order_relaxed);
         value += 1.0f) {
      taps.fill(value);
      offered.store(value);
      publishTaps(*p, taps.data());
      published.fetch_add(1, std::memory_order_relaxed);
    }
  });
  endSnapshotRead(*p);  // released, as after the main loop's first pass
  long reads = 0, torn = 0, served = 0;
  float last = 0.0f;
  while (reads < 3000 || published.load() < 3000) {
    const float latestBefore = offered.load();
    if (!beginSnapshotRead(*p)) continue;
    const auto& s = p->tapSnapshot;
    const float first = s[0];
    if (!std::all_of(s.begin(), s.end(), [&](float v) { return v == first; })) {
      ++torn;
    }
    if (p->snapshotCopies.load() != p->copiesAtRequest) {
      EXPECT_GE(first, latestBefore);  // no stale set
      ++served;
    }
    EXPECT_GE(first, last);  // publications arrive in order
    last = first;
    endSnapshotRead(*p);
    ++reads;
    std::this_thread::yield();
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(served, 0);
  EXPECT_GT(last, 0.0f);
}

// The real processor on one thread, the main loop's reading on another:
// under ThreadSanitizer any copy that overlaps a read is reported.
TEST(TapPublicationConcurrency, ProcessBlockAgainstReader) {
  auto engine = std::make_unique<Engine>();
  TapPublication* p = &engine->publication();
  std::atomic<bool> done{false};
  std::atomic<bool> readerSawAdaptedTaps{false};
  std::thread audio([&] {
    StereoFrame in[kFramesPerBlock];
    StereoFrame out[kFramesPerBlock];
    // At least 20000 blocks, and on until the reader has been served
    // adapted taps: on a busy machine the reader may not get a turn before
    // the first 20000 are through. Bounded, for a publication that never
    // serves it.
    const auto goOn = [&](int block) {
      return block < 20000 || (!readerSawAdaptedTaps.load() && block < 2000000);
    };
    for (int block = 0; goOn(block); ++block) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        in[i] = {static_cast<float>((block * 7 + static_cast<int>(i)) % 13) /
                     13.0f - 0.5f,
                 0.0f};
      }
      engine->processBlock(in, out);
    }
    done = true;
  });
  long reads = 0;
  bool sawAdaptedTaps = false;
  while (!done.load()) {
    if (beginSnapshotRead(*p)) {
      ++reads;
      sawAdaptedTaps = sawAdaptedTaps || std::any_of(p->tapSnapshot.begin(), p->tapSnapshot.end(),
                                                     [](float t) { return t != 0.0f; });
      endSnapshotRead(*p);
      readerSawAdaptedTaps = sawAdaptedTaps;
    }
    std::this_thread::yield();
  }
  audio.join();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(sawAdaptedTaps);  // the reader got real publications, not the initial zeros

  // With the audio thread gone, a reader that asks before the last block
  // gets that block's taps, whole.
  requestSnapshot(*p);
  StereoFrame in[kFramesPerBlock] = {};
  StereoFrame out[kFramesPerBlock];
  engine->processBlock(in, out);
  ASSERT_TRUE(beginSnapshotRead(*p));
  EXPECT_TRUE(std::equal(p->tapSnapshot.begin(), p->tapSnapshot.end(),
                         engine->taps().begin()));
  endSnapshotRead(*p);
}

}  // namespace
}  // namespace howl
