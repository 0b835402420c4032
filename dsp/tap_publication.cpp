#include "dsp/tap_publication.h"

#include <algorithm>
#include <thread>

namespace howl {
namespace {

// How often a waiting reader looks for the copy: about two blocks.
constexpr std::chrono::microseconds kWaitPoll{250};

void awaitCopyAfterRequest(TapPublication& p) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotRequestWait;
  // acquire: pairs with the writer's release of the count, so the copy it
  // counts is visible here.
  while (p.snapshotCopies.load(std::memory_order_acquire) == p.copiesAtRequest &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kWaitPoll);
  }
}

}  // namespace

// Dekker-style handshake: each side raises its own flag before it tests the
// other's, both with seq_cst, so in the single total order of seq_cst
// operations at least one side sees the other's raised flag. Hence a copy
// never overlaps a read: either the writer's re-test sees analysisActive = 1
// and skips the copy, or the reader sees snapshotWriting = 1 and waits for
// the writer's release store of 0, which makes the copy visible to it.
// snapshotWanted only decides whether the writer tries at all; it takes no
// part in keeping copy and reading apart.

void publishTaps(TapPublication& p, const float* taps) noexcept {
  // relaxed: a request seen a block late costs the reader one block's wait.
  if (p.snapshotWanted.load(std::memory_order_relaxed) == 0) {
    return;
  }
  // relaxed would do for this early-out; acquire pairs with the reader's
  // release in endSnapshotRead so its reading happens before our copy.
  if (p.analysisActive.load(std::memory_order_acquire) != 0) {
    return;
  }
  // seq_cst: our raise must be ordered before the re-test below (store-load
  // order, which acquire/release do not give).
  p.snapshotWriting.store(1, std::memory_order_seq_cst);
  // seq_cst: the re-test of the Dekker pair.
  const bool copied = p.analysisActive.load(std::memory_order_seq_cst) == 0;
  if (copied) {
    std::copy_n(taps, kSnapshotTaps, p.tapSnapshot.begin());
  }
  // release: a reader that acquires this 0 sees the whole copy.
  p.snapshotWriting.store(0, std::memory_order_release);
  if (copied) {
    // release, after the lowering above: a reader that sees the new count
    // sees the copy and the writing flag already low. Only this thread
    // writes the count, so load and store need no read-modify-write.
    p.snapshotCopies.store(p.snapshotCopies.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
  }
}

void requestSnapshot(TapPublication& p) noexcept {
  // relaxed: only this thread writes snapshotWanted.
  if (p.snapshotWanted.load(std::memory_order_relaxed) != 0) return;
  // acquire: a count read here was made with its copy complete; copies
  // counted later began after this point or while it was being reached.
  p.copiesAtRequest = p.snapshotCopies.load(std::memory_order_acquire);
  // relaxed: the writer reads it as a hint only (see publishTaps).
  p.snapshotWanted.store(1, std::memory_order_relaxed);
}

bool beginSnapshotRead(TapPublication& p) noexcept {
  // relaxed: only this thread writes analysisActive. While it is still
  // raised (its start value, before the first endSnapshotRead) no copy can
  // be made, so there is nothing to wait for.
  if (p.analysisActive.load(std::memory_order_relaxed) == 0) {
    requestSnapshot(p);
    awaitCopyAfterRequest(p);
    // relaxed: see publishTaps; a copy begun meanwhile is kept apart from
    // the reading by the handshake below.
    p.snapshotWanted.store(0, std::memory_order_relaxed);
  }
  // acquire: if no copy is in progress, the last one is visible.
  if (p.snapshotWriting.load(std::memory_order_acquire) != 0) {
    return false;
  }
  // seq_cst: raise our flag before testing the writer's again.
  p.analysisActive.store(1, std::memory_order_seq_cst);
  // seq_cst (includes acquire): a copy that began before the writer could
  // see our flag finishes within one copy of 2048 floats; wait for it. The
  // writer itself never waits.
  while (p.snapshotWriting.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
  return true;
}

void endSnapshotRead(TapPublication& p) noexcept {
  // release: our reading of tapSnapshot happens before any later copy.
  p.analysisActive.store(0, std::memory_order_release);
}

}  // namespace howl
