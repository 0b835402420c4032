#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "dsp/nonblocking.h"

namespace howl {

inline constexpr std::size_t kSnapshotTaps = 2048;
using TapSnapshot = std::array<float, kSnapshotTaps>;

// The canceller's taps as published by the audio thread for the analysis,
// the display and the exit dump, with the flags of the lock-free handshake.
// Ownership: the audio thread writes tapSnapshot, snapshotWriting and
// snapshotCopies; the reader (main loop) writes analysisActive,
// snapshotWanted and copiesAtRequest. tapSnapshot is read only between
// beginSnapshotRead() returning and endSnapshotRead().
//
// The audio thread copies the taps only while a reader wants them: a reader
// asks (requestSnapshot, or beginSnapshotRead itself) and takes the first
// copy made after its request, which holds the taps of the latest block. No
// block spends the copy on a snapshot that nobody reads.
struct TapPublication {
  TapSnapshot tapSnapshot{};
  std::atomic<std::int64_t> analysisActive{1};
  std::atomic<std::int64_t> snapshotWriting{0};
  // 1 while a reader waits for a fresh copy.
  std::atomic<std::int64_t> snapshotWanted{0};
  // Copies completed so far.
  std::atomic<std::int64_t> snapshotCopies{0};
  // Reader only: snapshotCopies when the standing request was made.
  std::int64_t copiesAtRequest = 0;
};

// The longest a reader waits for the audio thread to serve its request.
// Audio arrives in periods of the audio server, whose callbacks run back to
// back; 100 ms covers periods of 4096 frames at 48 kHz. Without audio (a
// stream stopped or never started) the reader takes the last copy made.
inline constexpr std::chrono::milliseconds kSnapshotRequestWait{100};

// Audio thread: copy taps[0..2047] into the snapshot if a reader wants a
// copy and does not hold the snapshot. Never waits.
void publishTaps(TapPublication& publication, const float* taps) noexcept HOWL_NONBLOCKING;

// Reader: ask for copies from the next block on, if not already asked. The
// audio thread then copies after every block until the reader takes the
// snapshot; a reader that knows the audio is about to stop asks before, so
// that the last block's taps are published.
void requestSnapshot(TapPublication& publication) noexcept;

// Reader (main loop): unless analysisActive is still raised (no copy can
// come then), ask for a copy unless already asked, wait until one has been
// made after the request (at most kSnapshotRequestWait) and withdraw the request;
// then, if no copy is in progress, raise analysisActive and return true once
// no copy can overlap the reading; return false (flag left low) when a copy
// was in progress at that test.
bool beginSnapshotRead(TapPublication& publication) noexcept;

// Reader: lower analysisActive; the audio thread may publish again.
void endSnapshotRead(TapPublication& publication) noexcept;

}  // namespace howl
