#include "app/bounded_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace howl {
namespace {

using std::chrono::milliseconds;

TEST(BoundedCall, ACallThatReturnsHasFinishedAndRanOnce) {
  int runs = 0;
  EXPECT_TRUE(finishedWithin([&runs] { ++runs; }, milliseconds(10000)));
  EXPECT_EQ(runs, 1);
}

// The call waits until the test lets it go: the bound must end the wait,
// and the call, left behind, must still finish afterwards with what it
// was given.
TEST(BoundedCall, ACallThatHangsIsLeftBehindAtTheLimit) {
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<void> callEnded = ended->get_future();
  EXPECT_FALSE(finishedWithin(
      [released, ended] {
        released.wait();
        ended->set_value();
      },
      milliseconds(50)));
  release->set_value();
  EXPECT_EQ(callEnded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BoundedCallDeathTest, EndingNowSaysWhyAndKeepsTheCode) {
  EXPECT_EXIT(
      endProcessNow("the library did not let go", 3),
      ::testing::ExitedWithCode(3), "^the library did not let go\n$");
}

}  // namespace
}  // namespace howl
