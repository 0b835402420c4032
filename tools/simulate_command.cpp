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
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "app/coefficient_dump.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/evaluation.h"
#include "room/simulation.h"
#include "room/source_signal.h"
#include "room/sources.h"
#include "tools/adaptation_option.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/output_files.h"
#include "tools/recording_file.h"
#include "tools/room_options.h"
#include "tools/simulate_report.h"
#include "tools/start_taps.h"
#include "tools/terminal.h"

namespace howl {
namespace {

// Options are kept as the text the user gave. readSettings parses and checks them all before any
// work begins. Defaults are text too, so a value alone cannot show whether an option was typed.
struct SimulateOptions {
  RoomOptions room;
  SourceOptions source;
  std::string gain = "6";
  std::string seconds = "20";
  std::string ramp = "0";
  std::string lockAt;
  bool lockAtGiven = false;  // not given: the canceller learns throughout
  std::string muteAfter;     // empty: no kill switch
  MoveOptions move;
  std::string protocol;         // --protocol standard
  // Options given on the command line that --protocol replaces.
  std::set<std::string> timingGiven;
  FigureOptions figures;  // --config, --csv, --json, --plot
  std::string adaptation = kDefaultAdaptation;
  bool findStableGain = false;
  std::string record;
  std::string taps;    // the final estimate of the shown run, as out.txt
  std::string tapsIn;  // the saved room every run starts from
};

// The upper limit for both --seconds and --mute-after.
constexpr double kMaxSeconds = 3600.0;
// Runs up to this length hold the whole source in memory. Longer runs stream it.
constexpr double kLongestHeldSourceSeconds = 60.0;

// Progress on stderr: a redrawn bar on a terminal, whole lines otherwise.
class Progress {
 public:
  // Whether stderr is a terminal is decided once, when the object is built.
  explicit Progress(std::size_t total) : total_(total), terminal_(standardErrorIsTerminal()) {}
  // Only trial() advances done_. A bar of trials therefore gets its closing newline here, while
  // run() prints its own at 100 %.
  ~Progress() {
    if (terminal_ && done_ > 0) std::fputc('\n', stderr);
  }
  // The single run, when it is long enough to need it.
  void run(double fraction, double seconds) {
    // The fraction is rounded to the nearest percent, and repeats print nothing: 0.494 gives 49.
    // Off a terminal, only multiples of ten are written as lines.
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

  // total_ is only an estimate, so it is raised to done_. This keeps filled at most kWidth, so
  // kWidth - filled cannot wrap. For example, 12 of 20 runs gives 18 '#' and 12 '.'.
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
                   trial.held ? "held" : trial.howling ? "howling" : "regained", done_, total_);
    }
    std::fflush(stderr);
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  int lastPercent_ = -1;
  bool terminal_;
};

// Per configuration, the estimate is two runs plus the halvings that shrink highDb - lowDb to the
// resolution. A span of 24 dB at 0.5 dB gives log2(48) = 5.58, rounded up to 6, so 8 runs. The
// -1e-9 keeps an exact power of two, such as log2(32) = 5, from rounding up to 6.
std::size_t expectedTrials(const std::vector<Configuration>& configurations, double resolution) {
  std::size_t total = 0;
  for (const Configuration& c : configurations) {
    total += 2 + static_cast<std::size_t>(
                     std::ceil(std::log2((c.highDb - c.lowDb) / resolution) - 1e-9));
  }
  return total;
}

// The run's settings, every bad value refused before any work or file.
SimulationReport readSettings(const SimulateOptions& options, SourceSettings& source) {
  SimulationReport report;
  // The result is discarded. The call makes a bad --config fail here, with the other settings.
  signalPathNamed(options.figures.configuration);
  report.configuration = options.figures.configuration;
  report.adaptation = resolveAdaptation(options.adaptation).name;
  report.gainDb = parseRelativeGain(options.gain);
  report.seconds = parseNumber(options.seconds, "--seconds");
  if (report.seconds < 1.0 || report.seconds > kMaxSeconds) {
    throw usageError("--seconds: " + options.seconds + " must lie between 1 and 3600");
  }
  source = resolveSource(options.source);
  report.seed = source.seed;
  report.rampSeconds = parseNumber(options.ramp, "--ramp");
  // The limit keeps the ramp over by three quarters of the run. The howl window is at most the
  // last quarter, so the ramp ends before judging starts. A 20 s run allows up to 15 s.
  if (report.rampSeconds < 0.0 || report.rampSeconds > 0.75 * report.seconds) {
    throw usageError("--ramp: " + options.ramp +
                     " must lie between 0 and three quarters of --seconds");
  }
  if (options.lockAtGiven) {
    report.lockAtSeconds = parseNumber(options.lockAt, "--lock-at");
    // The check is written as a negation so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(*report.lockAtSeconds >= 0.0 && *report.lockAtSeconds <= report.seconds)) {
      throw usageError("--lock-at: " + options.lockAt + " must lie between 0 and --seconds");
    }
  }
  if (!options.muteAfter.empty()) {
    report.muteAfterSeconds = parseNumber(options.muteAfter, "--mute-after");
    if (!(*report.muteAfterSeconds > 0.0 && *report.muteAfterSeconds <= kMaxSeconds)) {
      throw usageError("--mute-after: " + options.muteAfter +
                       " must be above 0 and at most 3600 seconds");
    }
  }
  // The protocol fixes seconds, ramp and move time, so typing any of those three is refused.
  // --seconds was still checked above against its default.
  if (!options.protocol.empty()) {
    if (options.protocol != "standard") {
      throw usageError("--protocol: \"" + options.protocol + "\" is not standard");
    }
    for (const char* option : {"--seconds", "--ramp", "--move-at"}) {
      if (options.timingGiven.contains(option)) {
        throw usageError(std::string("--protocol standard sets the run's timing; ") + option +
                         " cannot be given with it");
      }
    }
    report.protocol = StandardProtocol{};
    report.seconds = report.protocol->runSeconds();
    report.rampSeconds = 0.0;
    report.moveSeconds = report.protocol->moveSeconds();
  } else if (options.move.microphone.empty() != options.move.at.empty()) {
    throw usageError("--move-mic and --move-at go together");
  }
  if (!options.move.at.empty()) {
    report.moveSeconds = parseNumber(options.move.at, "--move-at");
    // The move must fall strictly inside the run. Times 0 and the run's end are refused.
    if (report.moveSeconds <= 0.0 || report.moveSeconds >= report.seconds) {
      throw usageError("--move-at: " + options.move.at + " must lie within the run (0 to --seconds)");
    }
  }
  report.sourceLevelDbfs = source.levelDbfs;
  report.source = source.name;
  // Howling is judged over the last quarter of each run, at most 5 s: the
  // canceller has the rest of the run to learn the room.
  report.criterion = HowlCriterion{};
  // A 20 s run is judged over its last 5 s, and an 8 s run over its last 2 s.
  report.criterion.windowSeconds = std::min(5.0, report.seconds / 4.0);
  report.resolutionDb = 0.5;
  return report;
}

// Where each output asked for is written until the commit; empty if not asked.
struct OutputPaths {
  std::string csv, plot, record, json, taps;
};

// Each output asked for is registered under its option name. The path returned is where it is
// written until commit.
OutputPaths registerOutputs(const SimulateOptions& options, OutputFiles& outputs) {
  OutputPaths paths;
  if (!options.figures.csv.empty()) paths.csv = outputs.addOutput(options.figures.csv, "--csv");
  if (!options.figures.plot.empty()) {
    paths.plot = outputs.addOutput(options.figures.plot, "--plot");
  }
  if (!options.record.empty()) paths.record = outputs.addOutput(options.record, "--record");
  if (!options.figures.json.empty()) {
    paths.json = outputs.addOutput(options.figures.json, "--json");
  }
  if (!options.taps.empty()) paths.taps = outputs.addOutput(options.taps, "--taps");
  return paths;
}

// A short source is held, for the search's many runs; a long one is made as
// each run reads it, so that memory does not grow with the run.
SourceSignal sourceOfRuns(const SourceSettings& settings, double seconds,
                          std::vector<float>& held) {
  // For example, 20 s gives round(160000) * 6 = 960000 frames.
  const auto frames = static_cast<std::size_t>(std::llround(seconds * 8000.0)) * 6;
  if (seconds > kLongestHeldSourceSeconds) return SourceSignal::streamed(settings, frames);
  held = makeSource(settings, frames);
  return SourceSignal(held);
}

// The room with the microphone where --move-mic puts it, if given.
std::optional<RoomChoice> movedRoomOf(const SimulateOptions& options, SimulationReport& report) {
  // Nothing moves without --move-mic or the protocol.
  if (options.move.microphone.empty() && !report.protocol) return std::nullopt;
  // With the protocol and no --move-mic, the shoebox microphone moves by the protocol's distance.
  // The response is recomputed, and the new position is recorded as "x,y,z" text.
  if (options.move.microphone.empty()) {
    if (report.room.kind != "shoebox") {
      throw usageError("--protocol standard: the microphone moves 1 m, in a shoebox room only, "
                       "not with --room-wav or --room-delay");
    }
    RoomChoice choice = report.room;
    choice.shoebox = withMicrophoneMoved(report.room.shoebox, report.protocol->moveDistanceMetres);
    choice.response = shoeboxResponse(choice.shoebox);
    const RoomPoint& m = choice.shoebox.microphone;
    char text[64];
    std::snprintf(text, sizeof text, "%g,%g,%g", m.x, m.y, m.z);
    report.movedMicrophone = text;
    return choice;
  }
  // A --move-mic that is given takes precedence, with or without the protocol.
  RoomChoice choice = movedRoom(options.room, report.room, options.move.microphone);
  report.movedMicrophone = options.move.microphone;
  return choice;
}

void describePath(const FeedbackPath& path, SimulationReport& report) {
  report.analyticMsgDb = path.analyticMsgDb();
  report.peakFrequency = path.peakFrequency();
  // Linear peak gain becomes dB: a gain of 2 gives +6.02 dB.
  report.peakGainDb = 20.0 * std::log10(path.peakGain());
  report.criticalFrequency = path.criticalFrequency();
}

// The run shown in the table, the time series and the chart; its
// recording, if asked for, is written as it goes.
RunResult runShown(const Scenario& scenario, const SimulationReport& report,
                   const CancellerConfig& start, const std::string& recordPath,
                   const std::string& recordName) {
  RunRequest request;
  request.gainDb = report.gainDb;
  request.rampSeconds = report.rampSeconds;
  request.lockAtSeconds = report.lockAtSeconds;
  request.protocol = report.protocol;
  request.path = withAdaptation(signalPathNamed(report.configuration),
                                resolveAdaptation(report.adaptation));
  request.path.canceller.startTaps = start.startTaps;
  // 0 when --mute-after was not given.
  request.path.howlWatch.muteAfterSeconds = report.muteAfterSeconds.value_or(0.0);
  request.measure = true;
  std::optional<RecordingFile> recording;
  // The recording file is opened before the run. The callback captures it by reference, and it
  // stays alive until runClosedLoop returns below.
  if (!recordPath.empty()) {
    recording.emplace(recordPath, "--record \"" + recordName + "\"");
    request.record = [&](std::span<const float> microphone, std::span<const float> speaker) {
      recording->write(microphone, speaker);
    };
  }
  // The run takes about 1 s per 100 s simulated; progress from 5 minutes on.
  Progress runProgress(1);
  if (report.seconds >= 300.0) {
    request.progress = [&](double fraction) { runProgress.run(fraction, report.seconds); };
  }
  RunResult run = runClosedLoop(scenario, request);
  if (recording) recording->close();
  return run;
}

std::vector<StableGain> searchStableGains(const Scenario& scenario,
                                          const SimulationReport& report,
                                          const CancellerConfig& start) {
  // Configurations without the canceller hold their taps at zero whatever
  // they are told to start from.
  std::vector<Configuration> configurations = standardConfigurations();
  // Every standard configuration gets the shown run's adaptation, start taps and kill switch. The
  // search then differs from the shown run only in configuration.
  for (Configuration& c : configurations) {
    c.path = withAdaptation(c.path, resolveAdaptation(report.adaptation));
    c.path.canceller.startTaps = start.startTaps;
    c.path.howlWatch.muteAfterSeconds = report.muteAfterSeconds.value_or(0.0);
  }
  Progress progress(expectedTrials(configurations, report.resolutionDb));
  return findStableGains(scenario, configurations,
                         SearchSettings{report.resolutionDb, report.rampSeconds, 0,
                                        report.lockAtSeconds, report.protocol},
                         [&](const Configuration& c, const Trial& t) { progress.trial(c, t); });
}

void runSimulate(const SimulateOptions& options) {
  // Wall-clock start for the closing "done in" line.
  const auto start = std::chrono::steady_clock::now();
  SourceSettings sourceSettings;
  SimulationReport report = readSettings(options, sourceSettings);
  CancellerConfig startFrom;
  loadStartTaps(options.tapsIn, startFrom);
  OutputFiles outputs;
  addRoomInputs(outputs, sourceSettings, options.room);
  // Resolved before movedRoomOf, which reads report.room.
  report.room = resolveRoom(options.room);
  const std::optional<RoomChoice> movedChoice = movedRoomOf(options, report);
  std::vector<float> heldSource;
  const SourceSignal source = sourceOfRuns(sourceSettings, report.seconds, heldSource);
  const OutputPaths paths = registerOutputs(options, outputs);

  // The kernel and path are locals. Scenario is used only within this function, so they outlive
  // every run.
  const ConvolverKernel room(report.room.response);
  const FeedbackPath path(room, report.room.latencyFrames);
  describePath(path, report);
  Scenario scenario{room, path, source, report.room.latencyFrames, report.criterion};
  std::unique_ptr<ConvolverKernel> movedKernel;
  std::unique_ptr<FeedbackPath> movedPath;
  // The moved kernel is built first because the moved path is made from it. Both are owned here,
  // and scenario.move gets raw pointers. The moved path keeps the original latency.
  if (movedChoice) {
    movedKernel = std::make_unique<ConvolverKernel>(movedChoice->response);
    movedPath = std::make_unique<FeedbackPath>(*movedKernel, report.room.latencyFrames);
    scenario.move = {movedKernel.get(), movedPath.get(), report.moveSeconds};
  }
  // roomGain gives a linear gain, which is stored in dB.
  report.roomGainDb = 20.0 * std::log10(roomGain(scenario, report.gainDb));
  // The writers know only the temporaries they write to; a failure names
  // the output the user gave.
  try {
    report.run = runShown(scenario, report, startFrom, paths.record, options.record);
    // The search runs after the shown run, on the same scenario.
    if (options.findStableGain) report.stableGains = searchStableGains(scenario, report, startFrom);
    if (!paths.taps.empty()) {
      // The fixed-extent span takes the first kSnapshotTaps of finalTaps, so finalTaps must hold
      // at least that many.
      outputs.writeText(paths.taps,
                        formatCoefficientDump(std::span<const float, kSnapshotTaps>(
                            report.run.finalTaps.data(), kSnapshotTaps)));
    }
    if (!paths.csv.empty()) writeCsv(report, paths.csv);
    if (!paths.json.empty()) writeJson(report, paths.json);
    if (!paths.plot.empty()) writeChart(report, paths.plot);
  } catch (const CommandError& error) {
    throw outputs.namingTargets(error);
  }
  // Commit is reached only when every writer above succeeded. A thrown error leaves it out.
  outputs.commit();
  // The table is printed only after the files are committed.
  printTable(report);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("done in %.1f s\n", wall);
}

}  // namespace

void addSimulateCommand(CLI::App& app) {
  // The callback outlives this function, so it shares ownership of the options.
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
  command->add_option("--lock-at", options->lockAt,
                      "lock the canceller this many seconds into every run: its taps held from "
                      "then on (default: it learns throughout)");
  command->add_option("--mute-after", options->muteAfter,
                      "kill switch: when the loudspeaker has howled for longer than this many "
                      "seconds, mute it for 1 s and reset the estimate (default: off)");
  command->add_option("--protocol", options->protocol,
                      "standard: 30 s runs, 3 dB below the limit to 7.5 s, a ramp to --gain by "
                      "15 s, hold, the microphone moved 1 m at 22.5 s (or to --move-mic)");
  addMoveOptions(*command, options->move);
  addAdaptationOption(*command, options->adaptation);
  command->add_flag("--find-stable-gain", options->findStableGain,
                    "bisect the maximum stable gain of each configuration to 0.5 dB");
  addFigureOptions(*command, options->figures,
                   {"stages of the recorded run: full (default), shift-only or neither",
                    "write the time series (every 100 ms) as CSV",
                    "write settings and results as JSON", "draw the chart as a PNG file"});
  command->add_option("--record", options->record,
                      "write microphone (left) and loudspeaker (right) as a 48 kHz WAV");
  command->add_option("--taps", options->taps,
                      "write the shown run's final 2048 taps as text, like howl process --taps");
  command->add_option("--taps-in", options->tapsIn,
                      "start every run's canceller from the 2048 taps in this file (as --taps or "
                      "the live program wrote them) instead of from zero");
  command->callback([options, command] {
    // CLI11's count tells whether --lock-at was typed, which the string alone cannot.
    options->lockAtGiven = command->count("--lock-at") > 0;
    for (const char* option : {"--seconds", "--ramp", "--move-at"}) {
      if (command->count(option) > 0) options->timingGiven.emplace(option);
    }
    runCommand("simulate", [&] {
      requireFileNames(*command, {{"--csv", &options->figures.csv},
                                  {"--plot", &options->figures.plot},
                                  {"--record", &options->record},
                                  {"--json", &options->figures.json},
                                  {"--taps", &options->taps},
                                  {"--taps-in", &options->tapsIn}});
      runSimulate(*options);
      return 0;
    });
  });
}

}  // namespace howl
