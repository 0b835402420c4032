// Counts the heap calls the plugin makes on the audio thread: every call
// into run() and work_response() through a host, over block sizes from 1
// to 8192, the margin's jobs, an algorithm switch, a reset, bypass and a
// save alongside. malloc and its kin are replaced for the whole process
// and count while the host is inside such a call. Not built with the
// sanitizers, which replace them themselves.

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "plugin/plugin_ports.h"
#include "tests/plugin/lv2_test_host.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> heapCalls{0};

void count() {
  if (counting.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  count();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  count();
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : 12;
}
void free(void* p) {
  count();
  __libc_free(p);
}
}

namespace howl {
namespace {

const bool kBuildTreeBundles = setenv("LV2_PATH", HOWL_LV2_PATH, 1) == 0;

TEST(PluginAllocationTest, RunAndWorkResponseNeverTouchTheHeap) {
  testing::Lv2TestHost host(lv2::kPluginUri);
  ASSERT_NE(host.plugin(), nullptr);
  ASSERT_TRUE(host.instantiate());
  std::int64_t audioThreadCalls = 0;
  host.audioThread = [&](bool inside) {
    counting.store(inside, std::memory_order_relaxed);
    if (inside) ++audioThreadCalls;
  };
  // The counter itself works: a heap call while counting is seen.
  counting = true;
  std::vector<float>* probe = new std::vector<float>(3);
  counting = false;
  delete probe;
  ASSERT_GT(heapCalls.exchange(0), 0) << "the replaced malloc does not count";

  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> in(8192), out(8192);
  std::uniform_int_distribution<std::uint32_t> size(1, 8192);
  for (int call = 0; call < 400; ++call) {
    for (auto& x : in) x = noise(random);
    if (call == 100) host.control("algorithm") = 1.0f;
    if (call == 150) host.control("algorithm") = 0.0f;
    if (call == 200) host.control("reset") = 1.0f;
    if (call == 201) host.control("reset") = 0.0f;
    if (call == 250) host.control("enabled") = 0.0f;
    if (call == 260) host.control("enabled") = 1.0f;
    if (call == 300) host.control("adapt") = 0.0f;
    const std::uint32_t frames = call % 4 == 0 ? 1 : size(random);
    host.run(in.data(), out.data(), frames);
  }
  EXPECT_GT(host.jobsRun(), 0);
  EXPECT_GT(audioThreadCalls, 400);
  EXPECT_EQ(heapCalls.load(), 0);
}

}  // namespace
}  // namespace howl
