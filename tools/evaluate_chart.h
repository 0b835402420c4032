#pragma once

#include <string>
#include <vector>

#include "room/evaluation.h"
#include "tools/evaluation_summary.h"

namespace howl {

// The chart of `howl evaluate` as PNG bytes: one panel per source, in the
// order of `settings.sources`; in each, per room and configuration, the
// held added stable gain (mean, and its range over the seeds), the
// frozen-tap added stable gain (mean and max over the measured phase) and
// the spectral distortion, all in dB. Throws a failure when the picture
// comes out incomplete.
std::string evaluationChart(const EvaluationSettings& settings,
                            const std::vector<Summary>& summaries);

}  // namespace howl
