/*
 * Groups evaluation cases into summaries and reduces each group to single figures. summarise
 * starts a new Summary whenever room, source or configuration changes from the previous case,
 * storing pointers into the given vector, which must outlive the summaries. mean, lowest and
 * highest apply one of the accessor functions below to every case of a group.
 */
#include "tools/evaluation_summary.h"

#include <algorithm>

#include "room/simulation.h"

namespace howl {

double Summary::mean(double (*of)(const EvaluationCase&)) const {
  double sum = 0.0;
  for (const EvaluationCase* c : cases) sum += of(*c);
  // A NaN in any case makes the mean NaN.
  return sum / static_cast<double>(cases.size());
}

double Summary::lowest(double (*of)(const EvaluationCase&)) const {
  // Starts from the first case. A NaN there stays the result, while a NaN in a later case is
  // passed over, because std::min returns its first argument when neither value compares less.
  double low = of(*cases.front());
  for (const EvaluationCase* c : cases) low = std::min(low, of(*c));
  return low;
}

double Summary::highest(double (*of)(const EvaluationCase&)) const {
  double high = of(*cases.front());
  for (const EvaluationCase* c : cases) high = std::max(high, of(*c));
  return high;
}

std::vector<Summary> summarise(const std::vector<EvaluationCase>& cases) {
  std::vector<Summary> summaries;
  for (const EvaluationCase& c : cases) {
    // Only neighbouring cases are compared, so equal keys separated by another key give two
    // summaries.
    if (summaries.empty() || summaries.back().room != c.room || summaries.back().source != c.source ||
        summaries.back().configuration != c.configuration) {
      summaries.push_back({c.room, c.source, c.configuration, {}});
    }
    summaries.back().cases.push_back(&c);
  }
  return summaries;
}

double heldOf(const EvaluationCase& c) { return c.held.targetDb; }
double deltaMeanOf(const EvaluationCase& c) { return c.run.deltaMsgMeanDb; }
double deltaMaxOf(const EvaluationCase& c) { return c.run.deltaMsgMaxDb; }
double misalign15Of(const EvaluationCase& c) { return c.run.misalignmentAtMeasureStartDb; }
double misalign30Of(const EvaluationCase& c) { return c.run.misalignmentAtEndDb; }
// Scales the probability to percent: 0.025 becomes 2.5.
double hopOf(const EvaluationCase& c) { return 100.0 * c.run.measured.probability(); }
double triOf(const EvaluationCase& c) { return c.run.measured.meanHowlSeconds(kSeriesInterval); }
double sdOf(const EvaluationCase& c) { return c.run.distortionDb; }

}  // namespace howl
