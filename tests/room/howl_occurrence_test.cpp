// Howling occurrence (HOP) and mean howl length (TRI) on constructed
// sequences of 100 ms flags.

#include "room/howl_occurrence.h"

#include <gtest/gtest.h>

#include <string>

namespace howl {
namespace {

// One sequence: a character per 100 ms interval, the expected share of howling intervals, the mean
// length of a run of '#', and the number of such runs.
struct OccurrenceCase {
  const char* name;
  const char* flags;  // '#' howls, '.' does not
  double probability;
  double meanSeconds;
  std::size_t howls;
};

class Occurrence : public ::testing::TestWithParam<OccurrenceCase> {};

TEST_P(Occurrence, CountsSharesAndRuns) {
  const OccurrenceCase c = GetParam();
  HowlTally tally;
  for (const char* f = c.flags; *f != '\0'; ++f) tally.add(*f == '#');
  const HowlOccurrence& o = tally.occurrence();
  EXPECT_EQ(o.intervals, std::string(c.flags).size());
  EXPECT_EQ(o.howls, c.howls);
  EXPECT_DOUBLE_EQ(o.probability(), c.probability);
  // Mean length is howling intervals times 0.1 s over runs: two_howls has 4 × 0.1 / 2 = 0.2 s.
  EXPECT_NEAR(o.meanHowlSeconds(0.1), c.meanSeconds, 1e-12);
}

// An empty sequence must give 0 for both the share and the mean, not a division by zero. In
// alternating, each run is one interval, hence 0.1 s.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Occurrence,
    ::testing::Values(OccurrenceCase{"empty", "", 0.0, 0.0, 0},
                      OccurrenceCase{"never", "..........", 0.0, 0.0, 0},
                      OccurrenceCase{"always", "##########", 1.0, 1.0, 1},
                      OccurrenceCase{"alternating", "#.#.#.#.", 0.5, 0.1, 4},
                      // Runs of 3 and 1: 0.4 s of howling in two howls.
                      OccurrenceCase{"two_howls", "..###...#.", 0.4, 0.2, 2},
                      OccurrenceCase{"howl_at_the_end", "......####", 0.4, 0.4, 1},
                      OccurrenceCase{"howl_at_the_start", "##........", 0.2, 0.2, 1}),
    [](const ::testing::TestParamInfo<OccurrenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace howl
