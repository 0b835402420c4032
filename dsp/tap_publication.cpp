#include "dsp/tap_publication.h"

#include <algorithm>
#include <thread>

namespace howl {

// Dekker-style handshake: each side raises its own flag before it tests the
// other's, both with seq_cst, so in the single total order of seq_cst
// operations at least one side sees the other's raised flag. Hence a copy
// never overlaps a read: either the writer's re-test sees analysisActive = 1
// and skips the copy, or the reader sees snapshotWriting = 1 and waits for
// the writer's release store of 0, which makes the copy visible to it.

void publishTaps(TapPublication& p, const float* taps) noexcept {
  // relaxed would do for this early-out; acquire pairs with the reader's
  // release in endSnapshotRead so its reading happens before our copy.
  if (p.analysisActive.load(std::memory_order_acquire) != 0) {
    return;
  }
  // seq_cst: our raise must be ordered before the re-test below (store-load
  // order, which acquire/release do not give).
  p.snapshotWriting.store(1, std::memory_order_seq_cst);
  // seq_cst: the re-test of the Dekker pair.
  if (p.analysisActive.load(std::memory_order_seq_cst) == 0) {
    std::copy_n(taps, kSnapshotTaps, p.tapSnapshot.begin());
  }
  // release: a reader that acquires this 0 sees the whole copy.
  p.snapshotWriting.store(0, std::memory_order_release);
}

bool beginSnapshotRead(TapPublication& p) noexcept {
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
