// The protocol's howl criterion for one 100 ms interval: the loudspeaker
// against what the forward path makes of the source in the same interval,
// floored where the source pauses, and the limiter's share.

#include "dsp/howl_criterion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace howl {
namespace {

double power(double db) { return std::pow(10.0, db / 10.0); }

struct IntervalCase {
  const char* name;
  double speakerDb;        // loudspeaker mean square, dB
  double forwardDb;        // the forward path's, same interval
  double forwardWholeDb;   // the forward path's over the run
  double limitedShare;
  bool howls;
};

TEST(IntervalHowls, JudgesTheLoudspeakerAgainstTheForwardPathOfTheMoment) {
  for (const IntervalCase& c : {
           IntervalCase{"just below the margin", 9.9, 0.0, 0.0, 0.0, false},
           IntervalCase{"just above the margin", 10.1, 0.0, 0.0, 0.0, true},
           // A loud passage raises the bar: 12 dB over the run's level is
           // 6 dB over the moment's.
           IntervalCase{"loud passage", 12.0, 6.0, 0.0, 0.0, false},
           // A quiet passage lowers it: 4 dB over the run's level is 10.5
           // over the moment's, though far below the run's level + 10 dB.
           IntervalCase{"quiet passage", 4.0, -6.5, 0.0, 0.0, true},
           // In a pause the floor (the run's level less 10 dB) holds: a
           // quiet tail is no howl, a loudspeaker above the run's level is.
           IntervalCase{"tail in a pause", -0.5, -80.0, 0.0, 0.0, false},
           IntervalCase{"howl in a pause", 0.5, -80.0, 0.0, 0.0, true},
           IntervalCase{"silence throughout", -300.0, -300.0, -300.0, 0.0, false},
           IntervalCase{"limiter at its ceiling", 0.0, 0.0, 0.0, 0.02, true},
           IntervalCase{"limiter within its share", 0.0, 0.0, 0.0, 0.01, false},
       }) {
    EXPECT_EQ(intervalHowls(power(c.speakerDb), c.limitedShare, power(c.forwardDb),
                            power(c.forwardWholeDb), HowlCriterion{}),
              c.howls)
        << c.name;
  }
}

}  // namespace
}  // namespace howl
