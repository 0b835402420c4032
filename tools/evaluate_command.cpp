// `howl evaluate`: the field's standard protocol over a set of rooms,
// sources, seeds and canceller configurations, on all cores, in one table:
// per case the held added stable gain, the frozen-tap added stable gain
// over the hold phases, misalignment, howling occurrence and length, and
// the distortion of the sound.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dsp/held_canceller.h"
#include "display/number_text.h"
#include "room/evaluation.h"
#include "room/simulation.h"
#include "room/sources.h"
#include "tools/adaptation_option.h"
#include "tools/command_error.h"
#include "tools/evaluate_chart.h"
#include "tools/evaluation_summary.h"
#include "tools/json_text.h"
#include "tools/commands.h"
#include "tools/output_files.h"
#include "tools/room_options.h"
#include "tools/start_taps.h"
#include "tools/terminal.h"

namespace howl {
namespace {

// Every option is kept as text and parsed in resolve(), so bad values are reported from one place.
struct EvaluateOptions {
  std::string rooms = "built-in,small-dry,reverberant";
  std::string sources = "speech-noise,music,white";
  std::string seeds = "1,2,3";
  FigureOptions figures;  // --config is a comma-separated list here
  std::string adaptations = kDefaultAdaptation;
  std::string target = "10";
  std::string level = "-24";
  std::string latency = "54";
  std::string threads = "0";
  std::string tapsIn;  // the saved room every case starts from
};

// Splits a comma list. An empty item, such as the middle of "a,,b", is refused, and so is an empty
// text, which names nothing.
std::vector<std::string> splitList(const std::string& text, const std::string& what) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) throw usageError(what + ": empty item in \"" + text + "\"");
    items.push_back(item);
  }
  if (items.empty()) throw usageError(what + ": names nothing");
  return items;
}

// Accepts only integral values inside [low, high]. For --threads, with its range of 0 to 256, both
// "2.5" and "-1" fail.
double wholeNumber(const std::string& text, const std::string& what, double low, double high) {
  const double v = parseNumber(text, what);
  if (v != std::floor(v) || v < low || v > high) {
    throw usageError(what + ": " + text + " must be a whole number from " +
                    std::to_string(static_cast<long long>(low)) + " to " +
                    std::to_string(static_cast<long long>(high)));
  }
  return v;
}

// Turns the options into settings, checking each one and registering every file input on outputs.
// Any bad value throws a usage error before a case runs.
EvaluationSettings resolve(const EvaluateOptions& options, OutputFiles& outputs) {
  EvaluationSettings s;
  s.rooms = splitList(options.rooms, "--rooms");
  // A bad name or file is refused here, before any output is opened.
  for (const std::string& room : s.rooms) {
    if (isEvaluationRoom(room)) continue;
    // Loading the responses here serves as a check only; the result is not kept.
    evaluationResponses(room, s.protocol.moveDistanceMetres);
    outputs.addInput(room, "room response");
  }
  s.sources = splitList(options.sources, "--sources");
  for (const std::string& source : s.sources) {
    // Built-in sources are not files and are not registered as inputs.
    if (!isBuiltInSource(source)) outputs.addInput(source, "source");
  }
  // Cleared so that only the listed seeds remain.
  s.seeds.clear();
  for (const std::string& seed : splitList(options.seeds, "--seeds")) {
    // The bound 4294967295 is the largest uint32 value, so the cast cannot wrap.
    s.seeds.push_back(static_cast<std::uint32_t>(wholeNumber(seed, "--seeds", 0, 4294967295.0)));
  }
  std::vector<EvaluationConfiguration> paths;
  for (const std::string& name : splitList(options.figures.configuration, "--config")) {
    paths.push_back({name, signalPathNamed(name)});
  }
  // Each path with each adaptation, named for both once the adaptation is
  // chosen; a path without a canceller is one row whatever adapts.
  const std::vector<const CancellerAlgorithm*> algorithms = resolveAdaptations(options.adaptations);
  // Row names carry the adaptation only when one was asked for. With adaptations a and b, path
  // full gives rows full/a and full/b; with the default adaptation it stays full.
  const bool named = options.adaptations != kDefaultAdaptation;
  s.configurations.clear();
  for (const EvaluationConfiguration& path : paths) {
    // A path whose canceller is kHeldCanceller is added once and left unchanged.
    if (path.path.canceller.algorithm == &kHeldCanceller) {
      s.configurations.push_back(path);
      continue;
    }
    for (const CancellerAlgorithm* algorithm : algorithms) {
      s.configurations.push_back({named ? path.name + "/" + std::string(algorithm->name) : path.name,
                                  withAdaptation(path.path, *algorithm)});
    }
  }
  // The start taps are read once and copied into every configuration, so every case starts from
  // the same taps.
  CancellerConfig start;
  loadStartTaps(options.tapsIn, start);
  for (EvaluationConfiguration& c : s.configurations) c.path.canceller.startTaps = start.startTaps;
  s.protocol.targetDb = parseNumber(options.target, "--target");
  // The target may lie anywhere from the protocol's start level up to 60 dB.
  if (s.protocol.targetDb < s.protocol.startDb || s.protocol.targetDb > 60.0) {
    throw usageError("--target: " + options.target + " must lie between -3 and +60 dB");
  }
  s.sourceLevelDbfs = parseNumber(options.level, "--source-level");
  // Levels above full scale are refused; 0 dBFS itself is allowed.
  if (s.sourceLevelDbfs > 0.0) {
    throw usageError("--source-level: " + options.level + " must be at or below 0 dBFS");
  }
  s.latencyFrames = parseLatency(options.latency);
  // A value of 0 is passed through as it is; the help text reads it as one thread per core.
  s.threads = static_cast<unsigned>(wholeNumber(options.threads, "--threads", 0, 256));
  return s;
}

// Builds the held column: the mean, then the range over the seeds. A leading < marks that some
// seed's result fell below the range, and > that one fell above it; < wins if both occur, as in "<
// 7.5 (6.0..9.0)".
std::string heldText(const Summary& s) {
  const double low = s.lowest(heldOf), high = s.highest(heldOf);
  bool below = false, above = false;
  for (const EvaluationCase* c : s.cases) {
    below = below || c->held.belowRange;
    above = above || c->held.aboveRange;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s%5.1f (%.1f..%.1f)", below ? "<" : above ? ">" : " ",
                s.mean(heldOf), low, high);
  return text;
}

// Prints the protocol line, a header and one row per summary, with every figure a mean over the
// seeds.
void printTable(const EvaluationSettings& settings, const std::vector<Summary>& summaries,
                double wall) {
  // startDb is negated, so a level below the limit prints as a positive distance.
  std::printf("standard protocol: 30 s, %.1f dB below the limit, ramp to %+.1f dB from 7.5 s, "
              "hold, microphone moved %.0f m at 22.5 s; measured over 15-30 s; means over "
              "%zu seed(s)\n",
              -settings.protocol.startDb, settings.protocol.targetDb,
              settings.protocol.moveDistanceMetres, settings.seeds.size());
  std::printf("%-12s %-13s %-10s %-18s %8s %8s %8s %8s %6s %6s %6s\n", "room", "source", "config",
              "held ASG dB", "dMSG", "dMSG max", "mis 15s", "mis 30s", "HOP %", "TRI s", "SD dB");
  for (const Summary& s : summaries) {
    std::printf("%-12s %-13s %-10s %-18s %8.1f %8.1f %8.1f %8.1f %6.1f %6.2f %6.1f\n",
                s.room.c_str(), s.source.c_str(), s.configuration.c_str(), heldText(s).c_str(),
                s.mean(deltaMeanOf), s.mean(deltaMaxOf), s.mean(misalign15Of),
                s.mean(misalign30Of), s.mean(hopOf), s.mean(triOf), s.mean(sdOf));
  }
  // The note appears if any summary's first case has a fixed microphone. Calling front() relies on
  // a summary never being empty.
  if (std::any_of(summaries.begin(), summaries.end(),
                  [](const Summary& s) { return !s.cases.front()->microphoneMoves; })) {
    std::printf("rooms from WAV files keep their response at 22.5 s: no microphone to move\n");
  }
  std::printf("held ASG: largest target at which no 100 ms window howls from 7.5 s on (range "
              "over seeds); dMSG: added stable gain with the taps frozen, phase-aware\n");
  std::printf("done in %.1f s\n", wall);
}

// Non-finite figures become null, which is valid JSON and is written the same way in the CSV.
std::string number(double v, const char* pattern = "%.3f") {
  return std::isfinite(v) ? formatNumber(pattern, v) : "null";
}

// Builds the JSON by hand: the protocol settings first, then one object per case and seed. Names
// pass through jsonString.
std::string jsonOf(const EvaluationSettings& settings, const std::vector<EvaluationCase>& cases) {
  std::ostringstream j;
  j << "{\n  \"protocol\": {\"run_s\": " << number(settings.protocol.runSeconds())
    << ", \"start_db\": " << number(settings.protocol.startDb)
    << ", \"target_db\": " << number(settings.protocol.targetDb)
    << ", \"move_at_s\": " << number(settings.protocol.moveSeconds())
    << ", \"move_m\": " << number(settings.protocol.moveDistanceMetres)
    << ", \"source_level_dbfs\": " << number(settings.sourceLevelDbfs)
    << ", \"latency_frames\": " << settings.latencyFrames << "},\n  \"cases\": [\n";
  // A comma follows every case but the last.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const EvaluationCase& c = cases[i];
    // hop is written as a fraction with four decimals, not as the table's percent. held_bound and
    // hop_after_ramp appear in the JSON only.
    j << "    {\"room\": " << jsonString(c.room) << ", \"source\": " << jsonString(c.source)
      << ", \"config\": " << jsonString(c.configuration) << ", \"seed\": " << c.seed
      << ", \"microphone_moves\": " << (c.microphoneMoves ? "true" : "false")
      << ", \"held_asg_db\": " << number(c.held.targetDb)
      << ", \"held_bound\": " << jsonString(c.held.belowRange ? "below" : c.held.aboveRange ? "above" : "exact")
      << ", \"delta_msg_mean_db\": " << number(c.run.deltaMsgMeanDb)
      << ", \"delta_msg_max_db\": " << number(c.run.deltaMsgMaxDb)
      << ", \"misalignment_15s_db\": " << number(c.run.misalignmentAtMeasureStartDb)
      << ", \"misalignment_30s_db\": " << number(c.run.misalignmentAtEndDb)
      << ", \"hop\": " << number(c.run.measured.probability(), "%.4f")
      << ", \"tri_s\": " << number(c.run.measured.meanHowlSeconds(kSeriesInterval))
      << ", \"hop_after_ramp\": " << number(c.run.afterRamp.probability(), "%.4f")
      << ", \"sd_db\": " << number(c.run.distortionDb) << "}"
      << (i + 1 < cases.size() ? ",\n" : "\n");
  }
  j << "  ]\n}\n";
  return j.str();
}

// Writes one CSV row per case and seed, in the order of cases. Fields are written unquoted.
std::string csvOf(const std::vector<EvaluationCase>& cases) {
  std::ostringstream c;
  c << "room,source,config,seed,microphone_moves,held_asg_db,delta_msg_mean_db,delta_msg_max_db,"
       "misalignment_15s_db,misalignment_30s_db,hop,tri_s,sd_db\n";
  for (const EvaluationCase& e : cases) {
    c << e.room << ',' << e.source << ',' << e.configuration << ',' << e.seed << ','
      << (e.microphoneMoves ? "true" : "false") << ','
      << number(e.held.targetDb) << ',' << number(e.run.deltaMsgMeanDb) << ','
      << number(e.run.deltaMsgMaxDb) << ',' << number(e.run.misalignmentAtMeasureStartDb) << ','
      << number(e.run.misalignmentAtEndDb) << ',' << number(e.run.measured.probability(), "%.4f")
      << ',' << number(e.run.measured.meanHowlSeconds(kSeriesInterval)) << ','
      << number(e.run.distortionDb) << '\n';
  }
  return c.str();
}

// Rooms and sources are named by comma-free paths (the lists split on
// commas); a quote or a line end in one would need quoting the rows above
// do not do.
void checkCsvSafe(const EvaluationSettings& settings) {
  // Each option name is paired with a pointer to its list, so one loop checks both lists.
  for (const auto& [option, names] :
       {std::pair{"--rooms", &settings.rooms}, {"--sources", &settings.sources}}) {
    for (const std::string& name : *names) {
      if (name.find('"') != std::string::npos || name.find('\n') != std::string::npos) {
        throw usageError(std::string(option) + ": \"" + name + "\" cannot be written to CSV");
      }
    }
  }
}

// Resolves and checks the options, registers the outputs, runs all cases, then writes the files
// and commits them. The table is printed only after commit().
void runEvaluate(const EvaluateOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  OutputFiles outputs;
  const EvaluationSettings settings = resolve(options, outputs);
  std::string jsonPath, csvPath;
  if (!options.figures.csv.empty()) {
    // The CSV check comes before the path is added, so a name the CSV cannot hold is refused
    // first.
    checkCsvSafe(settings);
    csvPath = outputs.addOutput(options.figures.csv, "--csv");
  }
  if (!options.figures.json.empty()) {
    jsonPath = outputs.addOutput(options.figures.json, "--json");
  }
  std::string plotPath;
  if (!options.figures.plot.empty()) {
    plotPath = outputs.addOutput(options.figures.plot, "--plot");
  }

  const bool terminal = standardErrorIsTerminal();
  // On a terminal the progress callback draws a 30-character bar: 5 of 12 cases fills 150/12 = 12
  // marks. Elsewhere it prints one line per report.
  const std::vector<EvaluationCase> cases =
      evaluate(settings, [&](std::size_t done, std::size_t total) {
        if (terminal) {
          constexpr std::size_t kWidth = 30;
          const std::size_t filled = kWidth * done / total;
          std::fprintf(stderr, "\rhowl evaluate: [%s%s] %zu/%zu cases",
                       std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                       done, total);
          // The bar rewrites a single line with \r, so the last report ends that line.
          if (done == total) std::fputc('\n', stderr);
        } else {
          std::fprintf(stderr, "howl evaluate: %zu/%zu cases\n", done, total);
        }
        // stderr is flushed on each call so that progress shows while cases still run.
        std::fflush(stderr);
      });
  // The files are written from the raw cases, so the CSV and JSON keep every seed.
  if (!csvPath.empty()) outputs.writeText(csvPath, csvOf(cases));
  if (!jsonPath.empty()) outputs.writeText(jsonPath, jsonOf(settings, cases));
  // summaries point into cases, which stays alive until printTable has finished.
  const std::vector<Summary> summaries = summarise(cases);
  if (!plotPath.empty()) outputs.writeText(plotPath, evaluationChart(settings, summaries));
  outputs.commit();
  // The wall time covers resolving, every case and writing the files, but not the table.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printTable(settings, summaries, wall);
}

}  // namespace

void addEvaluateCommand(CLI::App& app) {
  // The options are shared so that the callback, which runs after parsing, still owns them.
  auto options = std::make_shared<EvaluateOptions>();
  CLI::App* command = app.add_subcommand(
      "evaluate",
      "Run the standard evaluation protocol (30 s: 3 dB below the limit, a ramp to the target, "
      "hold, the microphone moved 1 m) over rooms, sources, seeds and configurations on all "
      "cores: held added stable gain, frozen-tap added stable gain, misalignment, howling "
      "occurrence and length, and distortion, in one table");
  command->add_option("--rooms", options->rooms,
                      "comma-separated: built-in, small-dry, reverberant (default all three) or "
                      "48 kHz WAV files of impulse responses (first channel; the microphone "
                      "does not move in them)");
  command->add_option("--sources", options->sources,
                      "comma-separated: speech-noise, music, white or 48 kHz WAV files "
                      "(default speech-noise,music,white)");
  command->add_option("--seeds", options->seeds, "comma-separated seeds (default 1,2,3)");
  addAdaptationOption(*command, options->adaptations, true);
  command->add_option("--target", options->target,
                      "gain the protocol ramps to, dB relative to the maximum stable gain "
                      "without cancellation (default +10)");
  addSourceLevelOption(*command, options->level);
  addLatencyOption(*command, options->latency);
  command->add_option("--threads", options->threads, "worker threads (default 0: one per core)");
  command->add_option("--taps-in", options->tapsIn,
                      "start every case's canceller from the 2048 taps in this file (as "
                      "howl simulate --taps or the live program wrote them) instead of from zero");
  addFigureOptions(*command, options->figures,
                   {"comma-separated: full (default), shift-only, neither",
                    "write every case and seed as CSV", "write every case and seed as JSON",
                    "draw the table's figures as a PNG chart, one panel per source"});
  command->callback([options, command] {
    // File names are checked for the three outputs before anything runs.
    runCommand("evaluate", [&] {
      requireFileNames(*command, {{"--csv", &options->figures.csv},
                                  {"--json", &options->figures.json},
                                  {"--plot", &options->figures.plot}});
      runEvaluate(*options);
      return 0;
    });
  });
}

}  // namespace howl
