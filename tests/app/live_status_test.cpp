/*
 * Checks the live status formatting against exact expected text. statusLine joins the fields with
 * commas and statusTitle joins them with " | ". The title is also held to 127 characters when the
 * figures are at their widest, and muteMessage must name both durations and the mute count. Each
 * LiveStatus is written in aggregate order: the locked flag, the margin, howling, muted, restarts,
 * then mutes.
 */
#include "app/live_status.h"

#include <gtest/gtest.h>

#include <string>

namespace howl {
namespace {

// Builds a valid margin whose loop gain is the negated distance. margin(23.44, 1234.4) is
// therefore shown as "23.4 dB from feedback" with "loop gain -23.4 dB", and the frequency is shown
// as whole hertz (1234).
FeedbackMargin margin(double marginDb, double hz) {
  return {true, -marginDb, marginDb, hz};
}

TEST(LiveStatus, LineAndTitleSayTheState) {
  struct Case {
    LiveStatus status;
    std::string line;
    std::string title;
  };
  // An empty margin gives "no estimate yet". The value -9.96 rounds to -10.0 with loop gain 10.0,
  // and a status that is both howling and muted prints MUTED instead of YES.
  const Case cases[] = {
      {{false, {}, false, false, 0, 0},
       "learning, no estimate yet, howling: no, restarts: 0, mutes: 0",
       "learning | no estimate yet | howling: no | restarts 0 | mutes 0"},
      {{false, margin(23.44, 1234.4), false, false, 0, 0},
       "learning, 23.4 dB from feedback without the canceller (loop gain -23.4 dB), rings first "
       "at 1234 Hz, howling: no, restarts: 0, mutes: 0",
       "learning | 23.4 dB from feedback without the canceller | rings 1234 "
       "Hz | howling: no | restarts 0 | mutes 0"},
      // Above the no-cancellation limit the distance is negative.
      {{true, margin(-9.96, 812.0), true, false, 2, 1},
       "locked, -10.0 dB from feedback without the canceller (loop gain 10.0 dB), rings first at "
       "812 Hz, howling: YES, restarts: 2, mutes: 1",
       "locked | -10.0 dB from feedback without the canceller | rings 812 Hz "
       "| howling: YES | restarts 2 | mutes 1"},
      {{false, margin(-12.0, 500.0), true, true, 0, 3},
       "learning, -12.0 dB from feedback without the canceller (loop gain 12.0 dB), rings first "
       "at 500 Hz, howling: MUTED, restarts: 0, mutes: 3",
       "learning | -12.0 dB from feedback without the canceller | rings 500 "
       "Hz | howling: MUTED | restarts 0 | mutes 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusLine(c.status), c.line);
    EXPECT_EQ(statusTitle(c.status), c.title);
  }
}

TEST(LiveStatus, TitleFitsTheWindowWithTheLongestFigures) {
  // These are the widest figures the test expects: a three-digit negative margin, a four-digit
  // frequency and five-digit counters.
  const LiveStatus longest{false, margin(-123.4, 3999.0), false, true, 99999, 99999};
  EXPECT_LE(statusTitle(longest).size(), 127u) << statusTitle(longest);
}

TEST(LiveStatus, MuteMessageNamesTheTimesAndTheCount) {
  // Seconds print without trailing zeros, so 2.0 becomes "2" and 0.5 stays "0.5".
  EXPECT_EQ(muteMessage(2.0, 1.0, 1), "howled for more than 2 s: output muted for 1 s, estimate reset (mute 1)");
  EXPECT_EQ(muteMessage(0.5, 1.0, 12), "howled for more than 0.5 s: output muted for 1 s, estimate reset (mute 12)");
}

}  // namespace
}  // namespace howl
