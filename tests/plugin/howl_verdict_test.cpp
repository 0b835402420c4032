#include "plugin/howl_verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace howl {
namespace {

// A judge as the plugin has them. An engine's watch keeps its count of
// intervals and its last verdict over a restart (the verdict changes at its
// next interval); the plugin's own detector starts both again from zero.
struct FakeJudge {
  bool restartClears = false;
  std::uint64_t intervals = 0;
  bool howling = false;
  int restarts = 0;

  void restart() noexcept HOWL_NONBLOCKING {
    ++restarts;
    if (restartClears) {
      intervals = 0;
      howling = false;
    }
  }
};

constexpr std::size_t kWatchA = 0;
constexpr std::size_t kWatchB = 1;
constexpr std::size_t kDetector = 2;

enum class Action { kRun, kClear, kForgetJudge };

struct Step {
  const char* what;
  Action action;
  std::size_t judge;       // kRun: the judge of the run
  int finishedIntervals;   // kRun: intervals the judge finishes in the run
  bool howls;              // kRun: its verdict on them (when it finished any)
  bool restarted;          // kRun: whether the judge was restarted before it
  bool verdict;            // after the step
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// One run as the plugin makes it.
void run(HowlVerdict& verdict, std::array<FakeJudge, 3>& judges, const Step& step) noexcept
    HOWL_NONBLOCKING {
  FakeJudge& judge = judges[step.judge];
  verdict.follow(
      step.judge, [&]() noexcept HOWL_NONBLOCKING { judge.restart(); },
      [&]() noexcept HOWL_NONBLOCKING { return judge.intervals; });
  if (step.finishedIntervals > 0) {
    judge.intervals += static_cast<std::uint64_t>(step.finishedIntervals);
    judge.howling = step.howls;
  }
  verdict.update(judge.intervals, judge.howling);
}

class HowlVerdictSteps : public ::testing::TestWithParam<Scenario> {};

TEST_P(HowlVerdictSteps, FollowsTheJudgeInChargeAndHoldsOverASwitch) {
  HowlVerdict verdict;
  std::array<FakeJudge, 3> judges{};
  judges[kDetector].restartClears = true;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(step.what);
    switch (step.action) {
      case Action::kRun: {
        const int restartsBefore = judges[step.judge].restarts;
        run(verdict, judges, step);
        EXPECT_EQ(judges[step.judge].restarts - restartsBefore, step.restarted ? 1 : 0);
        break;
      }
      case Action::kClear:
        verdict.clear();
        break;
      case Action::kForgetJudge:
        verdict.forgetJudge();
        break;
    }
    EXPECT_EQ(verdict.howling(), step.verdict);
  }
}

constexpr Action kRun = Action::kRun;

INSTANTIATE_TEST_SUITE_P(
    Cases, HowlVerdictSteps,
    ::testing::Values(
        Scenario{"FirstJudge",
                 {
                     {"restarted once, nothing judged yet", kRun, kWatchA, 0, true, true, false},
                     {"its first interval howls", kRun, kWatchA, 1, true, false, true},
                     {"no new interval: verdict stands", kRun, kWatchA, 0, false, false, true},
                     {"an interval without howling", kRun, kWatchA, 2, false, false, false},
                 }},
        Scenario{"SwitchHoldsTheLastVerdict",
                 {
                     {"watch howls", kRun, kWatchA, 1, true, true, true},
                     {"bypassed: the detector restarts", kRun, kDetector, 0, false, true, true},
                     {"still no interval of its own", kRun, kDetector, 0, false, false, true},
                     {"its first interval is quiet", kRun, kDetector, 1, false, false, false},
                     {"back to the watch: restarted", kRun, kWatchA, 0, false, true, false},
                     {"the watch's own interval howls", kRun, kWatchA, 1, true, false, true},
                 }},
        // A watch keeps its count and its verdict over a restart: the stale
        // verdict it still shows must not pass for a new one.
        Scenario{"StaleVerdictOfAWatchIgnored",
                 {
                     {"watch A judges quiet", kRun, kWatchA, 5, false, true, false},
                     {"algorithm switch: watch B howls", kRun, kWatchB, 3, true, true, true},
                     {"back to A, which still says quiet", kRun, kWatchA, 0, false, true, true},
                     {"A finishes an interval", kRun, kWatchA, 1, false, false, false},
                 }},
        // The detector's count falls to zero at its restart: the count to
        // compare with is the one after the restart.
        Scenario{"CountReadAfterTheRestart",
                 {
                     {"bypassed, detector howls", kRun, kDetector, 4, true, true, true},
                     {"processing, watch howls too", kRun, kWatchA, 1, true, true, true},
                     {"bypassed again: count back to 0", kRun, kDetector, 0, false, true, true},
                     {"detector's first interval is quiet", kRun, kDetector, 1, false, false,
                      false},
                 }},
        Scenario{"ClearAndForget",
                 {
                     {"watch howls", kRun, kWatchA, 1, true, true, true},
                     {"engines rebuilt: verdict kept", Action::kForgetJudge, 0, 0, false, false,
                      true},
                     {"same index, new judge: restarted", kRun, kWatchA, 0, false, true, true},
                     {"activated again: no howling", Action::kClear, 0, 0, false, false, false},
                     {"the judge restarts after a clear", kRun, kWatchA, 0, true, true, false},
                     {"and judges", kRun, kWatchA, 1, true, false, true},
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace howl
