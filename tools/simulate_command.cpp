// `howl simulate`: the live signal path in a simulated room, in closed loop
// and many times faster than real time. One run at a chosen gain gives the
// time series (levels, misalignment, stable-gain margin); with
// --find-stable-gain a bisection per configuration finds the largest room
// gain that does not howl, and with it the added stable gain.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/simulation.h"
#include "room/sources.h"
#include "tools/commands.h"
#include "tools/output_files.h"
#include "tools/room_options.h"
#include "tools/simulate_report.h"
#include "tools/terminal.h"

namespace howl {
namespace {

struct SimulateOptions {
  RoomOptions room;
  SourceOptions source;
  std::string gain = "6";
  std::string seconds = "20";
  std::string ramp = "0";
  std::string configuration = "full";
  bool findStableGain = false;
  std::string csv, plot, record, json;
};

struct SimulateFailure : std::runtime_error {
  SimulateFailure(const std::string& message, int exitCode)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

constexpr double kMaxSeconds = 3600.0;

PathStages stagesOf(const std::string& name) {
  if (name == "full") return {true, true};
  if (name == "shift-only") return {false, true};
  if (name == "neither") return {false, false};
  throw SimulateFailure("--config: \"" + name + "\" is not full, shift-only or neither", 2);
}

// Progress on stderr: a redrawn bar on a terminal, whole lines otherwise.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), terminal_(standardErrorIsTerminal()) {}
  ~Progress() {
    if (terminal_ && done_ > 0) std::fputc('\n', stderr);
  }
  // The single run, when it is long enough to need it.
  void run(double fraction, double seconds) {
    const auto percent = static_cast<int>(fraction * 100.0 + 0.5);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (terminal_) {
      std::fprintf(stderr, "\rhowl simulate: run %3d %% of %.0f s", percent, seconds);
      if (percent == 100) std::fputc('\n', stderr);
    } else if (percent % 10 == 0) {
      std::fprintf(stderr, "howl simulate: run %d %% of %.0f s\n", percent, seconds);
    }
    std::fflush(stderr);
  }

  void trial(const Configuration& configuration, const Trial& trial) {
    ++done_;
    total_ = std::max(total_, done_);
    if (terminal_) {
      constexpr std::size_t kWidth = 30;
      const std::size_t filled = kWidth * done_ / total_;
      std::fprintf(stderr, "\rhowl simulate: stable-gain search [%s%s] %zu/%zu runs", 
                   std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                   done_, total_);
    } else {
      std::fprintf(stderr, "howl simulate: %s at %+.2f dB: %s (%zu/~%zu runs)\n",
                   configuration.name.c_str(), trial.gainDb,
                   trial.howling ? "howling" : "stable", done_, total_);
    }
    std::fflush(stderr);
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  int lastPercent_ = -1;
  bool terminal_;
};

std::size_t expectedTrials(const std::vector<Configuration>& configurations, double resolution) {
  std::size_t total = 0;
  for (const Configuration& c : configurations) {
    total += 2 + static_cast<std::size_t>(
                     std::ceil(std::log2((c.highDb - c.lowDb) / resolution) - 1e-9));
  }
  return total;
}

void runSimulate(const SimulateOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  SimulationReport report;
  // Settings first: every bad value is refused before any work or file.
  const PathStages stages = stagesOf(options.configuration);
  report.configuration = options.configuration;
  report.gainDb = parseRelativeGain(options.gain);
  report.seconds = parseNumber(options.seconds, "--seconds");
  if (report.seconds < 1.0 || report.seconds > kMaxSeconds) {
    throw SimulateFailure("--seconds: " + options.seconds + " must lie between 1 and 3600", 2);
  }
  const SourceSettings sourceSettings = resolveSource(options.source);
  report.seed = sourceSettings.seed;
  report.rampSeconds = parseNumber(options.ramp, "--ramp");
  if (report.rampSeconds < 0.0 || report.rampSeconds > 0.75 * report.seconds) {
    throw SimulateFailure("--ramp: " + options.ramp +
                              " must lie between 0 and three quarters of --seconds",
                          2);
  }
  report.sourceLevelDbfs = sourceSettings.levelDbfs;
  report.source = sourceSettings.name;
  // Howling is judged over the last quarter of each run, at most 5 s: the
  // canceller has the rest of the run to learn the room.
  report.criterion = HowlCriterion{};
  report.criterion.windowSeconds = std::min(5.0, report.seconds / 4.0);
  report.resolutionDb = 0.5;

  OutputFiles outputs;
  addRoomInputs(outputs, sourceSettings, options.room);
  std::string csvPath, plotPath, recordPath, jsonPath;
  report.room = resolveRoom(options.room);
  const auto frames = static_cast<std::size_t>(std::llround(report.seconds * 8000.0)) * 6;
  const std::vector<float> source = makeSource(sourceSettings, frames);
  if (!options.csv.empty()) csvPath = outputs.addOutput(options.csv, "--csv");
  if (!options.plot.empty()) plotPath = outputs.addOutput(options.plot, "--plot");
  if (!options.record.empty()) recordPath = outputs.addOutput(options.record, "--record");
  if (!options.json.empty()) jsonPath = outputs.addOutput(options.json, "--json");

  const ConvolverKernel room(report.room.response);
  const FeedbackPath path(room, report.room.latencyFrames);
  report.analyticMsgDb = path.analyticMsgDb();
  report.peakFrequency = path.peakFrequency();
  report.peakGainDb = 20.0 * std::log10(path.peakGain());
  report.criticalFrequency = path.criticalFrequency();
  const Scenario scenario{room, path, source, report.room.latencyFrames, report.criterion};
  report.roomGainDb = 20.0 * std::log10(roomGain(scenario, report.gainDb));

  RunRequest request;
  request.gainDb = report.gainDb;
  request.rampSeconds = report.rampSeconds;
  request.stages = stages;
  request.measure = true;
  request.record = !recordPath.empty();
  // The run takes about 1 s per 100 s simulated; progress from 5 minutes on.
  Progress runProgress(1);
  if (report.seconds >= 300.0) {
    request.progress = [&](double fraction) { runProgress.run(fraction, report.seconds); };
  }
  report.run = runClosedLoop(scenario, request);

  if (options.findStableGain) {
    const std::vector<Configuration> configurations = standardConfigurations();
    Progress progress(expectedTrials(configurations, report.resolutionDb));
    report.stableGains = findStableGains(
        scenario, configurations, SearchSettings{report.resolutionDb, report.rampSeconds, 0},
        [&](const Configuration& c, const Trial& t) { progress.trial(c, t); });
  }

  try {
    if (!csvPath.empty()) writeCsv(report, csvPath);
    if (!jsonPath.empty()) writeJson(report, jsonPath);
    if (!recordPath.empty()) writeRecording(report, recordPath);
    if (!plotPath.empty()) writeChart(report, plotPath);
  } catch (const OutputError& failure) {
    throw outputs.namingTargets(failure);
  }
  outputs.commit();
  printTable(report);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("done in %.1f s\n", wall);
}

}  // namespace

void addSimulateCommand(CLI::App& app) {
  auto options = std::make_shared<SimulateOptions>();
  CLI::App* command = app.add_subcommand(
      "simulate",
      "Run the canceller's signal path in closed loop with a simulated room, faster than real "
      "time: levels, misalignment and stable-gain margin over time; with --find-stable-gain "
      "the maximum stable gain of the full system, the shift alone and neither, and the "
      "added stable gain");
  addRoomOptions(*command, options->room);
  addSourceOptions(*command, options->source);
  command->add_option("--gain", options->gain,
                      "room gain of the run in dB relative to the analytic maximum stable gain "
                      "without cancellation (default +6)");
  command->add_option("--seconds", options->seconds,
                      "length of each closed-loop run in seconds (default 20)");
  command->add_option("--ramp", options->ramp,
                      "raise every run's gain from 20 dB below its target over this many "
                      "seconds, as a fader (default 0: start at the target)");
  command->add_option("--config", options->configuration,
                      "stages of the recorded run: full (default), shift-only or neither");
  command->add_flag("--find-stable-gain", options->findStableGain,
                    "bisect the maximum stable gain of each configuration to 0.5 dB");
  command->add_option("--csv", options->csv, "write the time series (every 100 ms) as CSV");
  command->add_option("--plot", options->plot, "draw the chart as a PNG file");
  command->add_option("--record", options->record,
                      "write microphone (left) and loudspeaker (right) as a 48 kHz WAV");
  command->add_option("--json", options->json, "write settings and results as JSON");
  command->callback([options] {
    try {
      runSimulate(*options);
    } catch (const SimulateFailure& failure) {
      std::fprintf(stderr, "howl simulate: %s\n", failure.what());
      throw CLI::RuntimeError(failure.exitCode);
    } catch (const RoomError& failure) {
      std::fprintf(stderr, "howl simulate: %s\n", failure.what());
      throw CLI::RuntimeError(2);
    } catch (const OutputError& failure) {
      std::fprintf(stderr, "howl simulate: %s\n", failure.what());
      throw CLI::RuntimeError(failure.exitCode);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "howl simulate: %s\n", failure.what());
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace howl
