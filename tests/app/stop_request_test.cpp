#include "app/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace howl {
namespace {

// A real SIGINT, SIGTERM or SIGHUP to this process only raises the flag: the process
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

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// SIGPIPE (a write to a closed pipe) does not end the process: the write
// fails instead.
TEST(StopRequestHandlers, ClosedPipeIsAWriteErrorNotAnEnding) {
  clearStopRequest();
  installStopRequestHandlers();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
  EXPECT_FALSE(stopRequested());
}

TEST(SleepUnlessStopRequested, SleepsTheFullTimeWithoutARequest) {
  clearStopRequest();
  const auto start = std::chrono::steady_clock::now();
  sleepUnlessStopRequested(std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace howl
