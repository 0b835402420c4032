#include "app/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace howl {
namespace {

// A real SIGINT or SIGTERM to this process only raises the flag: the process
// lives on, and a sleep in progress ends early.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, SignalRaisesTheFlagAndCutsTheSleepShort) {
  clearStopRequest();
  installStopRequestHandlers();
  EXPECT_FALSE(stopRequested());
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), GetParam());
  });
  const auto start = std::chrono::steady_clock::now();
  sleepUnlessStopRequested(std::chrono::seconds(30));
  const auto slept = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_TRUE(stopRequested());
  EXPECT_LT(slept, std::chrono::seconds(30));
  clearStopRequest();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM));

TEST(SleepUnlessStopRequested, SleepsTheFullTimeWithoutARequest) {
  clearStopRequest();
  const auto start = std::chrono::steady_clock::now();
  sleepUnlessStopRequested(std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace howl
