#include "app/stop_request.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace howl {
namespace {

// Written by the signal / console handler, read by the main loop. Relaxed
// order is enough: the flag carries no data with it.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the flag is set from a signal handler");

// Written by the main thread at the very end, read by a platform handler
// waiting for it. release/acquire: the handler's return may end the
// process, so everything before the report (the dump's close) must be done.
std::atomic<bool> shutdownFlag{false};

constexpr std::chrono::milliseconds kSleepSlice{10};

}  // namespace

bool stopRequested() noexcept { return stopFlag.load(std::memory_order_relaxed); }

void requestStop() noexcept { stopFlag.store(true, std::memory_order_relaxed); }

void clearStopRequest() noexcept { stopFlag.store(false, std::memory_order_relaxed); }

void reportShutdownComplete() noexcept { shutdownFlag.store(true, std::memory_order_release); }

bool shutdownComplete() noexcept { return shutdownFlag.load(std::memory_order_acquire); }

void sleepUnlessStopRequested(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!stopRequested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kSleepSlice));
  }
}

}  // namespace howl
