// The chart of `howl simulate`: the levels, the misalignment and the
// stable-gain margins over the run, and, after a search, every trial of
// each configuration with its outcome.

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/chart_drawing.h"
#include "tools/output_files.h"
#include "tools/simulate_report.h"

namespace howl {
namespace {

// Values for drawing: -inf (silence) and the like clamped into the frame.
std::vector<PLFLT> clamped(const std::vector<double>& values, double low, double high) {
  // NaN is drawn at the bottom of the frame. std::clamp maps -inf to low and +inf to high. With
  // low -90 and high 10: -inf gives -90, NaN gives -90, 15 gives 10, and -40 stays -40.
  std::vector<PLFLT> out(values.size());
  std::transform(values.begin(), values.end(), out.begin(), [&](double v) {
    if (std::isnan(v)) return low;
    return std::clamp(v, low, high);
  });
  return out;
}

// One line on a time panel. Its values run parallel to the time samples. The label pointer must
// stay valid until legend has run; the callers pass string literals.
struct Curve {
  std::vector<double> values;
  Colour colour;
  const char* label;
};

// The call is qualified because this local legend hides howl::legend inside the anonymous
// namespace. Entries keep curve order.
void legend(const std::vector<Curve>& curves) {
  std::vector<LegendEntry> entries;
  for (const Curve& c : curves) entries.push_back({c.colour, c.label});
  howl::legend(entries);
}

// The panel spans 0.1 to 0.97 of the page width and y0 to y1 of its height. plline draws x.size()
// points, so every curve needs at least as many values as there are times. writeChart builds all
// of them from the same rows.
void timePanel(const std::vector<double>& time, const std::vector<Curve>& curves, PLFLT y0,
               PLFLT y1, double yMin, double yMax, const char* yLabel, const char* title) {
  // An empty time series would give a zero-width window, so the x axis falls back to 0 to 1.
  frame(0.1, 0.97, y0, y1, 0.0, time.empty() ? 1.0 : time.back(), yMin, yMax, "time (s)",
        yLabel, title);
  const std::vector<PLFLT> x(time.begin(), time.end());
  for (const Curve& c : curves) {
    const std::vector<PLFLT> y = clamped(c.values, yMin, yMax);
    plcol0(c.colour);
    plwidth(2.0);
    plline(static_cast<PLINT>(x.size()), x.data(), y.data());
  }
  // The line width is reset after the curves, so the legend and the next panel are drawn at width
  // 1.
  plwidth(1.0);
  legend(curves);
}

// Range of finite values with a margin, at least `span` wide, within limits.
void range(const std::vector<Curve>& curves, double span, double floor, double ceiling,
           double& low, double& high) {
  // Starting inverted means any finite value moves the bounds. If no value is finite, low stays
  // above high and the full limits are used.
  low = ceiling;
  high = floor;
  for (const Curve& c : curves) {
    for (double v : c.values) {
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  if (low > high) {
    low = floor;
    high = ceiling;
  }
  // The range gets a 2 dB margin, rounded outward to multiples of 5 and kept inside the limits.
  // For values -47.3 to -3.1 with limits -90 and 10: low is floor(-49.3/5)*5 = -50 and high is
  // ceil(-1.1/5)*5 = 0.
  low = std::max(floor, std::floor((low - 2.0) / 5.0) * 5.0);
  high = std::min(ceiling, std::ceil((high + 2.0) / 5.0) * 5.0);
  // Only high is raised, and it is not re-clamped. For example, -25 to -15 with span 20 becomes
  // -25 to -5.
  if (high - low < span) high = low + span;
}

void searchPanel(const SimulationReport& r, PLFLT y0, PLFLT y1) {
  // Callers reach this only when stableGains holds at least one configuration.
  const std::vector<StableGain>& gains = *r.stableGains;
  const double yMin = 0.3;
  // Both bounds start at 0, so the axis always includes 0 dB, the analytic MSG without
  // cancellation.
  double low = 0.0, high = 0.0;
  for (const StableGain& g : gains) {
    for (const Trial& t : g.trials) {
      low = std::min(low, t.gainDb);
      high = std::max(high, t.gainDb);
    }
  }
  // The range is rounded outward to even dB and widened by 2 dB. Trials from -3.2 to 7.5 give an
  // axis from -6 to 10.
  low = std::floor(low / 2.0) * 2.0 - 2.0;
  high = std::ceil(high / 2.0) * 2.0 + 2.0;
  // Configuration i sits at y = rows - i, so the first is on top at y = rows and the last at y =
  // 1. The 0.3 and 0.7 leave room above and below.
  const auto rows = static_cast<double>(gains.size());
  const double yMax = rows + 0.7;
  frame(0.16, 0.97, y0, y1, low, high, yMin, yMax,
        "room gain (dB relative to the analytic MSG without cancellation)", "",
        "Stable-gain search: o stable, x howling, | maximum stable gain", false);
  for (std::size_t i = 0; i < gains.size(); ++i) {
    const StableGain& g = gains[i];
    const PLFLT y = rows - static_cast<double>(i);
    plcol0(kBlack);
    // "lv" writes left of the viewport. Its position along that side is y as a fraction of the
    // frame's height.
    plmtex("lv", 0.8, (y - yMin) / (yMax - yMin), 1.0, g.configuration.name.c_str());
    for (const Trial& t : g.trials) {
      const PLFLT x = t.gainDb;
      plcol0(t.howling ? kRed : kGreen);
      plstring(1, &x, &y, t.howling ? "x" : "o");
    }
    // The maximum stable gain is a vertical bar 0.6 tall at msgDb, with its text centred just
    // above it.
    const PLFLT xs[2] = {g.msgDb, g.msgDb};
    const PLFLT ys[2] = {y - 0.3, y + 0.3};
    plcol0(kBlue);
    plwidth(2.5);
    plline(2, xs, ys);
    plwidth(1.0);
    char label[48];
    std::snprintf(label, sizeof label, "MSG %+.1f dB", g.msgDb);
    plptex(g.msgDb, y + 0.38, 1.0, 0.0, 0.5, label);
  }
}

}  // namespace

void writeChart(const SimulationReport& r, const std::string& path) {
  // The search panel needs a search with at least one configuration. When it is drawn, the page
  // grows from 1100 to 1400 pixels tall.
  const bool search = r.stableGains.has_value() && !r.stableGains->empty();
  PngChart chart(1200, search ? 1400 : 1100);

  // The rows are split into parallel columns. This keeps every curve the same length as time, as
  // timePanel needs.
  std::vector<double> time, source, mic, speaker, misalignment, margin, marginWithout;
  for (const SeriesRow& row : r.run.series) {
    time.push_back(row.seconds);
    source.push_back(row.sourceDbfs);
    mic.push_back(row.microphoneDbfs);
    speaker.push_back(row.speakerDbfs);
    misalignment.push_back(row.misalignmentDb);
    margin.push_back(row.marginDb);
    marginWithout.push_back(row.marginWithoutDb);
  }
  // Panels from the top; the search panel, when there is one, at the bottom.
  const double top = 0.92;
  // Heights are page fractions. With a search, the three time panels take 3 x 0.15 plus gaps and
  // end at 0.29, leaving 0.05 to 0.20 for the search panel. Without one, the third panel ends at
  // 0.08.
  const double share = search ? 0.15 : 0.22;
  const double gap = 0.09;
  char title[256];
  std::snprintf(title, sizeof title, "Levels: %s at %+.1f dB, %s",
                r.configuration.c_str(), r.gainDb, r.run.howling ? "howling" : "stable");
  const std::vector<Curve> levels = {{source, kGreen, "source"},
                                     {mic, kOrange, "microphone"},
                                     {speaker, kBlue, "loudspeaker"}};
  double low, high;
  // Levels stay between -90 and 10 dBFS, shown at least 30 dB tall. low and high are reused by
  // each later panel.
  range(levels, 30.0, -90.0, 10.0, low, high);
  timePanel(time, levels, top - share, top, low, high, "dBFS", title);

  const std::vector<Curve> mis = {{misalignment, kPurple, "misalignment"}};
  range(mis, 20.0, -60.0, 40.0, low, high);
  timePanel(time, mis, top - 2 * share - gap, top - share - gap, low, high, "dB",
            "Misalignment 10 log10(|w - h|^2 / |h|^2)");

  const std::vector<Curve> margins = {{margin, kBlue, "with cancellation"},
                                      {marginWithout, kRed, "without cancellation"}};
  range(margins, 20.0, -60.0, 60.0, low, high);
  timePanel(time, margins, top - 3 * share - 2 * gap, top - 2 * share - 2 * gap, low, high, "dB",
            "Stable-gain margin -20 log10 max |H - W|  (below 0 dB the frozen loop is unstable)");
  if (search) searchPanel(r, 0.05, top - 3 * share - 3 * gap);

  char heading[2][512];
  std::snprintf(heading[0], sizeof heading[0], "room: %s", r.room.description.c_str());
  std::snprintf(heading[1], sizeof heading[1],
                "round trip %zu frames; source %s at %.1f dBFS; %.0f s runs",
                r.room.latencyFrames, r.source.c_str(), r.sourceLevelDbfs, r.seconds);
  // The viewport is reset to the whole page with a unit window. The headings are then placed in
  // page coordinates above the first panel's top at 0.92.
  plvpor(0.0, 1.0, 0.0, 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kBlack);
  plschr(0.0, 0.6);
  plptex(0.5, 0.985, 1.0, 0.0, 0.5, heading[0]);
  plptex(0.5, 0.968, 1.0, 0.0, 0.5, heading[1]);
  // "--plot" is the option named if writing fails.
  writeOutputFile(path, chart.finish(), "--plot");
}

}  // namespace howl
