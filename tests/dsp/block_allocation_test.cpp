// Counts heap allocations made while the block processor runs: the audio
// thread must never allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "dsp/canceller_registry.h"
#include "dsp/engine.h"

namespace {
// Relaxed ordering is enough here: the engine runs on the test thread, and the count is read on
// that same thread after the loop.
std::atomic<long> allocations{0};
}  // namespace

// Replacing the global operator new sends every plain allocation in the process through this
// counter. A zero-byte request is raised to one byte so that malloc cannot return null for it,
// which would be thrown as bad_alloc.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The array forms forward to the scalar forms, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return ::operator new(size, t);
}
// aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up; for
// example, 100 bytes at alignment 64 becomes (100 + 63) / 64 * 64 = 128.
void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return ::operator new(size, align);
}
// Every delete form uses free, to match the malloc and aligned_alloc calls above.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace howl {
namespace {

class BlockProcessorAllocation : public ::testing::TestWithParam<const CancellerAlgorithm*> {};

TEST_P(BlockProcessorAllocation, ProcessingBlocksNeverAllocates) {
  SignalPathConfig config;
  config.canceller.algorithm = GetParam();
  auto engine = std::make_unique<Engine>(config);
  TapPublication& publication = engine->publication();
  // Zero means no reader holds the snapshot, so together with the standing request the tap copy
  // runs in each block inside the measured loop.
  publication.analysisActive = 0;
  requestSnapshot(publication);  // a standing request: publish in every block
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  StereoFrame in[kFramesPerBlock];
  StereoFrame out[kFramesPerBlock];

  const long before = allocations.load();
  for (int block = 0; block < 100000; ++block) {
    for (auto& f : in) f = {dist(gen), dist(gen)};
    engine->run(in, out, kFramesPerBlock);
  }
  const long during = allocations.load() - before;

  EXPECT_EQ(during, 0);
  // 99999 rather than 100000, because the first run is the reset call and is not counted.
  EXPECT_EQ(engine->path().blockCount, 99999);
  // The counter works: an allocation here is seen.
  auto probe = std::make_unique<int>(1);
  // This is measured from the same starting point, so the probe's own allocation must raise the
  // count.
  EXPECT_GT(allocations.load() - before, 0);
}

// Creates one instance per built-in canceller, and each test is named by that canceller's name
// field.
INSTANTIATE_TEST_SUITE_P(Algorithms, BlockProcessorAllocation,
                         ::testing::ValuesIn(builtInCancellers().begin(), builtInCancellers().end()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace howl
