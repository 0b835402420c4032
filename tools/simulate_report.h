#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "room/simulation.h"
#include "tools/room_options.h"

namespace howl {

// Everything one `howl simulate` found, for the table, the files and the chart.
struct SimulationReport {
  // Settings.
  RoomChoice room;
  std::string source;
  double sourceLevelDbfs = 0.0;
  unsigned seed = 0;
  double seconds = 0.0;
  double rampSeconds = 0.0;
  std::optional<double> lockAtSeconds;  // the canceller locked from then on
  std::optional<double> muteAfterSeconds;  // --mute-after: the kill switch on
  std::string movedMicrophone;  // --move-mic as given; empty: no move
  double moveSeconds = 0.0;
  std::optional<StandardProtocol> protocol;  // --protocol standard
  double gainDb = 0.0;  // of the recorded run, relative
  std::string configuration;
  std::string adaptation = "nlms";  // --adaptation
  HowlCriterion criterion;
  double resolutionDb = 0.0;
  // Analytic figures of the feedback path.
  double analyticMsgDb = 0.0;  // absolute, dB of room gain
  double criticalFrequency = 0.0;
  double peakGainDb = 0.0;  // 20 log10 max |H|
  double peakFrequency = 0.0;
  double roomGainDb = 0.0;  // absolute gain of the run
  // The run.
  RunResult run;
  // The search, when asked for.
  std::optional<std::vector<StableGain>> stableGains;
};

void printTable(const SimulationReport& report);
void writeCsv(const SimulationReport& report, const std::string& path);
void writeJson(const SimulationReport& report, const std::string& path);
// PLplot chart: the time series, and the search's trials when there are any.
void writeChart(const SimulationReport& report, const std::string& path);

// Row of the series nearest to `seconds` (for "after 5 s" figures), if any.
const SeriesRow* rowAt(const std::vector<SeriesRow>& series, double seconds);
// ASG of a configuration against the one with neither stage, if searched:
// of the regained (&StableGain::msgDb) or the held (&StableGain::heldMsgDb)
// maximum stable gains.
std::optional<double> addedStableGain(const std::vector<StableGain>& gains,
                                      const std::string& name, double StableGain::*msg);

}  // namespace howl
