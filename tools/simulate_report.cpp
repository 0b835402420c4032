/*
 * Turns a finished SimulationReport into three outputs: a console table, a CSV file and a
 * hand-built JSON file. The table and the files read the same fields. Every absolute stable gain
 * is printed as analyticMsgDb plus a gain relative to it. Each added stable gain comes from
 * addedStableGain, which compares a configuration with the one named "neither". Levels of silence
 * are -inf, so cell and jsonNumber render non-finite values as text or null. rowAt picks one
 * time-series row for the JSON summary.
 */
#include "tools/simulate_report.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>

#include "display/number_text.h"
#include "tools/json_text.h"
#include "tools/output_files.h"

namespace howl {
namespace {

// Levels of silence are -inf; tables show "-inf", JSON null, CSV "-inf".
std::string cell(double value, const char* pattern = "%.1f") {
  // Infinite values become text whatever the pattern. Finite values go through formatNumber, for
  // example -12.34 with "%.1f".
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return formatNumber(pattern, value);
}

// JSON has no token for infinity or NaN, so every non-finite value, NaN included, is written as
// null rather than passed to formatNumber.
std::string jsonNumber(double value, const char* pattern = "%.4f") {
  return std::isfinite(value) ? formatNumber(pattern, value) : "null";
}

// Held: no 100 ms interval howled from the ramp's start on; regained:
// stable at the end after a howl.
const char* verdict(const RunResult& run) {
  // Howling is tested first, so a run that is both howling and held still reads "HOWLING".
  return run.howling ? "HOWLING" : run.held ? "stable, held" : "stable, regained after a howl";
}

// When both flags are set, "at least" wins, because lowerBound is tested first; boundNote keeps
// the same order.
const char* boundWord(bool lowerBound, bool upperBound) {
  return lowerBound ? "at least" : upperBound ? "below" : "exact";
}

const char* boundNote(bool lowerBound, bool upperBound) {
  return lowerBound   ? " (no howl up to the highest gain tried)"
         : upperBound ? " (howls even at the lowest gain tried)"
                      : "";
}

}  // namespace

const SeriesRow* rowAt(const std::vector<SeriesRow>& series, double seconds) {
  const SeriesRow* best = nullptr;
  for (const SeriesRow& row : series) {
    if (row.seconds <= seconds + 1e-9) best = &row;
  }
  return best;
}

// The member pointer picks which figure is compared, msgDb (regained) or heldMsgDb (held). The
// result is `name`'s figure minus that of "neither", for example 9.5 - (-0.5) = 10.0 dB. If a name
// appears twice, the later entry wins. If either configuration is absent, the result is nullopt.
// Asked for "neither" itself, it gives 0.
std::optional<double> addedStableGain(const std::vector<StableGain>& gains,
                                      const std::string& name, double StableGain::*msg) {
  const StableGain* neither = nullptr;
  const StableGain* with = nullptr;
  for (const StableGain& g : gains) {
    if (g.configuration.name == "neither") neither = &g;
    if (g.configuration.name == name) with = &g;
  }
  if (neither == nullptr || with == nullptr) return std::nullopt;
  return with->*msg - neither->*msg;
}

void printTable(const SimulationReport& r) {
  std::printf("room: %s; round trip %zu frames\n", r.room.description.c_str(),
              r.room.latencyFrames);
  std::printf("source: %s at %.1f dBFS, %.1f s runs, gain ramp %.1f s, seed %u\n",
              r.source.c_str(), r.sourceLevelDbfs, r.seconds, r.rampSeconds, r.seed);
  if (r.lockAtSeconds) std::printf("canceller locked (taps held) from %.1f s on\n", *r.lockAtSeconds);
  if (r.protocol) {
    std::printf("standard protocol: %.1f dB below the limit to %.1f s, a ramp to the run's gain "
                "by %.1f s, hold; held counts from %.1f s\n",
                -r.protocol->startDb, r.protocol->rampStartSeconds(),
                r.protocol->measureStartSeconds(), r.protocol->rampStartSeconds());
  }
  if (!r.movedMicrophone.empty()) {
    std::printf("microphone moves to %s at %.2f s (crossfade 10 ms); after it, misalignment and "
                "margins are against the new position's path\n",
                r.movedMicrophone.c_str(), r.moveSeconds);
  }
  std::printf("analytic MSG without cancellation: %+.2f dB room gain (the loop reaches +1 at "
              "%.0f Hz; its peak |H| %+.2f dB is at %.0f Hz)\n",
              r.analyticMsgDb, r.criticalFrequency, r.peakGainDb, r.peakFrequency);
  std::printf("\nrun: %s, %s adaptation, at %+.1f dB (room gain %+.2f dB): %s\n",
              r.configuration.c_str(), r.adaptation.c_str(), r.gainDb, r.roomGainDb, verdict(r.run));
  std::printf("%8s %8s %8s %8s %8s %10s %8s %10s %8s\n", "time s", "source", "mic", "speaker",
              "limited", "misalign", "margin", "margin w/o", "dMSG");
  std::printf("%8s %8s %8s %8s %8s %10s %8s %10s %8s\n", "", "dBFS", "dBFS", "dBFS", "%", "dB",
              "dB", "dB", "dB");
  // Time of the next row to print. Rows that come earlier are skipped.
  double next = 0.0;
  for (const SeriesRow& row : r.run.series) {
    // One row a second for the first five seconds, then every five.
    if (row.seconds + 1e-9 < next) continue;
    std::printf("%8.1f %8s %8s %8s %8.2f %10s %8s %10s %8s\n", row.seconds,
                cell(row.sourceDbfs).c_str(), cell(row.microphoneDbfs).c_str(),
                cell(row.speakerDbfs).c_str(), 100.0 * row.limitedShare,
                cell(row.misalignmentDb).c_str(), cell(row.marginDb).c_str(),
                cell(row.marginWithoutDb).c_str(), cell(row.deltaMsgDb).c_str());
    // Rows come every 100 ms. The first five seconds print 0, 1, 2, 3, 4, because below 4.95 next
    // is floor(t + 1). From the 4.0 row, next becomes 5. At 5.0, next is floor(5/5 + 1) * 5 = 10,
    // then 15, and so on. The 1e-9 keeps a sum such as 0.9999999 from landing one step short.
    next = row.seconds < 4.95 ? std::floor(row.seconds + 1.0 + 1e-9) : std::floor(row.seconds / 5.0 + 1.0 + 1e-9) * 5.0;
  }
  // The cast matches %lld whatever integer type restarts has.
  std::printf("signal path restarts: %lld\n", static_cast<long long>(r.run.restarts));
  if (r.muteAfterSeconds) {
    std::printf("kill switch: muted %llu time%s (after more than %g s of howling, for 1 s)\n",
                static_cast<unsigned long long>(r.run.mutes), r.run.mutes == 1 ? "" : "s",
                *r.muteAfterSeconds);
  }
  std::printf("last %.1f s: source %s dBFS, loudspeaker %s dBFS, limited %.2f %% (howling: "
              "loudspeaker > source + %.0f dB or limited > %.1f %%)\n",
              r.criterion.windowSeconds, cell(r.run.finalSourceDbfs).c_str(),
              cell(r.run.finalSpeakerDbfs).c_str(), 100.0 * r.run.finalLimitedShare,
              r.criterion.marginDb, 100.0 * r.criterion.limitedShare);
  // Everything below describes the stable-gain search, which exists only after --find-stable-gain.
  if (!r.stableGains) return;
  std::printf("\nmaximum stable gain (bisection to %.1f dB, %.1f s runs):\n", r.resolutionDb,
              r.seconds);
  std::printf("  held: no 100 ms interval howls after the ramp starts; regained: no howl "
              "at the end of the run\n");
  std::printf("  %-12s %12s %12s %14s %12s %8s\n", "configuration", "held rel. dB",
              "room gain dB", "regained rel.", "room gain dB", "trials");
  for (const StableGain& g : *r.stableGains) {
    // Each configuration shows its held and regained limits twice: relative to the analytic MSG,
    // and as absolute room gain (analytic plus relative). Both bound notes follow the trial count.
    std::printf("  %-12s %+12.2f %+12.2f %+14.2f %+12.2f %8zu%s%s\n", g.configuration.name.c_str(),
                g.heldMsgDb, r.analyticMsgDb + g.heldMsgDb, g.msgDb, r.analyticMsgDb + g.msgDb,
                g.trials.size(), boundNote(g.heldLowerBound, g.heldUpperBound),
                boundNote(g.lowerBound, g.upperBound));
  }
  const auto full = addedStableGain(*r.stableGains, "full system", &StableGain::msgDb);
  const auto shift = addedStableGain(*r.stableGains, "shift only", &StableGain::msgDb);
  const auto heldFull = addedStableGain(*r.stableGains, "full system", &StableGain::heldMsgDb);
  const auto heldShift = addedStableGain(*r.stableGains, "shift only", &StableGain::heldMsgDb);
  // Each line needs "neither" and the named configuration to be present in the search. Otherwise
  // it is left out.
  if (heldFull && heldShift) {
    std::printf("added stable gain, held: full system %.1f dB, shift only %.1f dB\n", *heldFull,
                *heldShift);
  }
  if (full && shift) {
    std::printf("added stable gain, regained: full system %.1f dB, shift only %.1f dB\n", *full,
                *shift);
  }
  // g.msgDb is relative to the analytic MSG, so the printed difference is g.msgDb itself. For
  // example, analytic -4.0 and relative -0.5 give an experiment of -4.5.
  for (const StableGain& g : *r.stableGains) {
    if (g.configuration.name == "neither") {
      std::printf("without cancellation: experiment %+.2f dB vs analytic %+.2f dB room gain "
                  "(difference %.2f dB)\n",
                  r.analyticMsgDb + g.msgDb, r.analyticMsgDb, g.msgDb);
    }
  }
}

// The CSV has one row per series row. Silence is written as "-inf", which keeps the column
// numeric-looking where a blank would not be.
void writeCsv(const SimulationReport& r, const std::string& path) {
  std::ostringstream out;
  out << "time_s,source_dbfs,microphone_dbfs,speaker_dbfs,limited_share,misalignment_db,"
         "margin_db,margin_without_cancellation_db,frozen_margin_db,delta_msg_db\n";
  for (const SeriesRow& row : r.run.series) {
    out << formatNumber("%.1f", row.seconds) << ',' << cell(row.sourceDbfs, "%.3f") << ','
        << cell(row.microphoneDbfs, "%.3f") << ',' << cell(row.speakerDbfs, "%.3f") << ','
        << formatNumber("%.5f", row.limitedShare) << ',' << cell(row.misalignmentDb, "%.3f") << ','
        << cell(row.marginDb, "%.3f") << ',' << cell(row.marginWithoutDb, "%.3f") << ','
        << cell(row.frozenMarginDb, "%.3f") << ',' << cell(row.deltaMsgDb, "%.3f") << '\n';
  }
  if (r.stableGains) {
    // A missing added stable gain is turned into NaN, so the column can go through cell like any
    // other value.
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    // The search's figures, a table of their own after a blank line: one
    // row per configuration, held beside regained as in the table.
    out << "\nconfiguration,held_msg_db,held_room_gain_db,held_asg_db,held_bound,"
           "regained_msg_db,regained_room_gain_db,regained_asg_db,regained_bound,trials\n";
    for (const StableGain& g : *r.stableGains) {
      // For the "neither" row both values are 0, since it is compared with itself.
      const auto held = addedStableGain(*r.stableGains, g.configuration.name, &StableGain::heldMsgDb);
      const auto regained = addedStableGain(*r.stableGains, g.configuration.name, &StableGain::msgDb);
      out << g.configuration.name << ',' << formatNumber("%.3f", g.heldMsgDb) << ','
          << formatNumber("%.3f", r.analyticMsgDb + g.heldMsgDb) << ',' << cell(held.value_or(kNoValue), "%.3f") << ','
          << boundWord(g.heldLowerBound, g.heldUpperBound) << ',' << formatNumber("%.3f", g.msgDb)
          << ',' << formatNumber("%.3f", r.analyticMsgDb + g.msgDb) << ',' << cell(regained.value_or(kNoValue), "%.3f")
          << ',' << boundWord(g.lowerBound, g.upperBound) << ',' << g.trials.size() << '\n';
    }
  }
  writeOutputFile(path, out.str(), "--csv");
}

// The JSON is assembled by hand. Every comma and newline is placed explicitly, so a field added in
// the middle needs its separator added too.
void writeJson(const SimulationReport& r, const std::string& path) {
  std::ostringstream j;
  const RoomChoice& room = r.room;
  j << "{\n  \"settings\": {\n    \"room\": {\"kind\": " << jsonString(room.kind)
    << ", \"description\": " << jsonString(room.description);
  if (room.kind == "shoebox") {
    const ShoeboxRoom& s = room.shoebox;
    // These coordinates are streamed with the stream's default formatting, not through jsonNumber.
    j << ", \"size_m\": [" << s.size.x << ", " << s.size.y << ", " << s.size.z << "]"
      << ", \"rt60_s\": " << jsonNumber(room.rt60) << ", \"absorption\": "
      << jsonNumber(room.absorption) << ", \"speaker_m\": [" << s.speaker.x << ", "
      << s.speaker.y << ", " << s.speaker.z << "], \"microphone_m\": [" << s.microphone.x
      << ", " << s.microphone.y << ", " << s.microphone.z << "]";
  } else if (room.kind == "delay") {
    j << ", \"delay_ms\": " << jsonNumber(room.delayMs);
  }
  j << ", \"response_frames\": " << room.response.size() << "},\n";
  j << "    \"latency_frames\": " << room.latencyFrames << ",\n";
  j << "    \"source\": " << jsonString(r.source) << ",\n";
  j << "    \"source_level_dbfs\": " << jsonNumber(r.sourceLevelDbfs) << ",\n";
  j << "    \"seed\": " << r.seed << ",\n";
  j << "    \"seconds\": " << jsonNumber(r.seconds) << ",\n";
  j << "    \"ramp_s\": " << jsonNumber(r.rampSeconds) << ",\n";
  if (r.protocol) j << "    \"protocol\": \"standard\",\n";
  if (!r.movedMicrophone.empty()) {
    j << "    \"move_mic\": " << jsonString(r.movedMicrophone)
      << ", \"move_at_s\": " << jsonNumber(r.moveSeconds) << ",\n";
  }
  j << "    \"gain_db\": " << jsonNumber(r.gainDb) << ",\n";
  j << "    \"configuration\": " << jsonString(r.configuration) << ",\n";
  j << "    \"adaptation\": " << jsonString(r.adaptation) << ",\n";
  j << "    \"howl_criterion\": {\"window_s\": " << jsonNumber(r.criterion.windowSeconds)
    << ", \"margin_db\": " << jsonNumber(r.criterion.marginDb)
    << ", \"limited_share\": " << jsonNumber(r.criterion.limitedShare) << "}\n  },\n";
  j << "  \"analytic\": {\"msg_without_cancellation_db\": " << jsonNumber(r.analyticMsgDb)
    << ", \"critical_hz\": " << jsonNumber(r.criticalFrequency, "%.1f")
    << ", \"peak_gain_db\": " << jsonNumber(r.peakGainDb)
    << ", \"peak_hz\": " << jsonNumber(r.peakFrequency, "%.1f") << "},\n";
  // Misalignment near 5 s is taken from the row at or before 5 s. If no row is that early, the
  // field is null.
  const SeriesRow* at5 = rowAt(r.run.series, 5.0);
  // An empty series gives null for every end-of-run field below, rather than reading back() of an
  // empty vector.
  const SeriesRow* last = r.run.series.empty() ? nullptr : &r.run.series.back();
  j << "  \"run\": {\"room_gain_db\": " << jsonNumber(r.roomGainDb)
    << ", \"howling\": " << (r.run.howling ? "true" : "false")
    << ", \"held\": " << (r.run.held ? "true" : "false")
    << ", \"final_source_dbfs\": " << jsonNumber(r.run.finalSourceDbfs)
    << ", \"final_speaker_dbfs\": " << jsonNumber(r.run.finalSpeakerDbfs)
    << ", \"final_limited_share\": " << jsonNumber(r.run.finalLimitedShare, "%.5f")
    << ", \"restarts\": " << r.run.restarts
    << ", \"mutes\": " << r.run.mutes
    << ", \"misalignment_5s_db\": " << (at5 ? jsonNumber(at5->misalignmentDb) : "null")
    << ", \"misalignment_end_db\": " << (last ? jsonNumber(last->misalignmentDb) : "null")
    << ", \"margin_end_db\": " << (last ? jsonNumber(last->marginDb) : "null")
    << ", \"delta_msg_end_db\": " << (last ? jsonNumber(last->deltaMsgDb) : "null") << "}";
  if (r.stableGains) {
    j << ",\n  \"stable_gain\": {\n    \"resolution_db\": " << jsonNumber(r.resolutionDb)
      << ",\n    \"configurations\": [\n";
    for (std::size_t i = 0; i < r.stableGains->size(); ++i) {
      const StableGain& g = (*r.stableGains)[i];
      j << "      {\"name\": " << jsonString(g.configuration.name)
        << ", \"held_msg_relative_db\": " << jsonNumber(g.heldMsgDb)
        << ", \"held_msg_db\": " << jsonNumber(r.analyticMsgDb + g.heldMsgDb)
        << ", \"held_bound\": " << jsonString(boundWord(g.heldLowerBound, g.heldUpperBound))
        << ", \"msg_relative_db\": " << jsonNumber(g.msgDb)
        << ", \"msg_db\": " << jsonNumber(r.analyticMsgDb + g.msgDb)
        << ", \"bound\": " << jsonString(boundWord(g.lowerBound, g.upperBound))
        << ", \"trials\": [";
      for (std::size_t t = 0; t < g.trials.size(); ++t) {
        j << (t ? ", " : "") << "{\"gain_db\": " << jsonNumber(g.trials[t].gainDb)
          << ", \"howling\": " << (g.trials[t].howling ? "true" : "false")
          << ", \"held\": " << (g.trials[t].held ? "true" : "false") << "}";
      }
      // The comma is written only between entries, since JSON allows no trailing comma.
      j << "]}" << (i + 1 < r.stableGains->size() ? "," : "") << "\n";
    }
    j << "    ]";
    const auto full = addedStableGain(*r.stableGains, "full system", &StableGain::msgDb);
    const auto shift = addedStableGain(*r.stableGains, "shift only", &StableGain::msgDb);
    const auto heldFull = addedStableGain(*r.stableGains, "full system", &StableGain::heldMsgDb);
    const auto heldShift = addedStableGain(*r.stableGains, "shift only", &StableGain::heldMsgDb);
    // Each added stable gain is null when its configuration or "neither" is missing from the
    // search.
    j << ",\n    \"held_asg_full_system_db\": " << (heldFull ? jsonNumber(*heldFull) : "null");
    j << ",\n    \"held_asg_shift_only_db\": " << (heldShift ? jsonNumber(*heldShift) : "null");
    j << ",\n    \"asg_full_system_db\": " << (full ? jsonNumber(*full) : "null");
    j << ",\n    \"asg_shift_only_db\": " << (shift ? jsonNumber(*shift) : "null");
    j << ",\n    \"msg_without_cancellation\": {\"analytic_db\": " << jsonNumber(r.analyticMsgDb);
    // experimental_db appears only when a "neither" configuration was searched. Otherwise the
    // object holds the analytic value alone.
    for (const StableGain& g : *r.stableGains) {
      if (g.configuration.name == "neither") {
        j << ", \"experimental_db\": " << jsonNumber(r.analyticMsgDb + g.msgDb);
      }
    }
    j << "}\n  }";
  }
  j << "\n}\n";
  writeOutputFile(path, j.str(), "--json");
}

}  // namespace howl
