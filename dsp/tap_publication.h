#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/nonblocking.h"

namespace howl {

inline constexpr std::size_t kSnapshotTaps = 2048;
using TapSnapshot = std::array<float, kSnapshotTaps>;

// The canceller's taps as published by the audio thread for the analysis,
// the display and the exit dump, with the two flags of the lock-free
// handshake. Ownership: the audio thread writes tapSnapshot and
// snapshotWriting; the main loop writes analysisActive. tapSnapshot is read
// only between beginSnapshotRead() returning and endSnapshotRead().
struct TapPublication {
  TapSnapshot tapSnapshot{};
  std::atomic<std::int64_t> analysisActive{1};
  std::atomic<std::int64_t> snapshotWriting{0};
};

// Audio thread: copy taps[0..2047] into the snapshot unless a reader holds it.
// Never waits.
void publishTaps(TapPublication& publication, const float* taps) noexcept HOWL_NONBLOCKING;

// Reader (main loop): if no copy is in progress, raise analysisActive and
// return true once no copy can overlap the reading; return false (flag left
// low) when a copy was in progress at the first test.
bool beginSnapshotRead(TapPublication& publication) noexcept;

// Reader: lower analysisActive; the audio thread may publish again.
void endSnapshotRead(TapPublication& publication) noexcept;

}  // namespace howl
