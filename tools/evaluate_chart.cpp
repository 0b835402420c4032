/*
 * Draws the evaluation results as a PNG. evaluationChart stacks one panel per source below a
 * heading band and gathers the summaries of that source for each panel. It hands them to
 * sourcePanel, which sets a y range with yRange and plots each summary at a whole-number x, with
 * the four figures of kFigures side by side. All drawing goes through PLplot calls on the page the
 * PngChart opened, so every panel and the heading are drawn before chart.finish() returns the
 * bytes.
 */
#include "tools/evaluate_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/chart_drawing.h"

namespace howl {
namespace {

// One plotted figure: the accessor that reads its value from a case, plus the colour, symbol and
// legend text that mark it.
struct Figure {
  double (*of)(const EvaluationCase&);
  Colour colour;
  const char* symbol;
  const char* label;
  PLFLT offset;  // from the case's place, so that equal values stay apart
};

// Offsets from -0.21 to +0.21 spread the four marks around each case's whole-number x, well inside
// the 0.5 that separates it from its neighbours.
constexpr Figure kFigures[] = {
    {heldOf, kBlue, "o", "held ASG: mean, range of seeds", -0.21},
    {deltaMeanOf, kGreen, "+", "dMSG (frozen taps): mean", -0.07},
    {deltaMaxOf, kOrange, "x", "dMSG (frozen taps): max", 0.07},
    {sdOf, kPurple, "*", "distortion SD", 0.21},
};

// A file name without its folders; a built-in name as it is.
std::string shortName(const std::string& name) {
  return std::filesystem::path(name).filename().string();
}

// A y range over every figure and seed, on a 5 dB grid, at least 20 dB.
void yRange(const std::vector<const Summary*>& panel, double& low, double& high) {
  // Starting from 0 and 10 keeps both values in view, and non-finite figures are passed over. The
  // padded bounds then round outward: values from -3 to 14 give floor(-5/5)*5 = -5 and
  // ceil(16/5)*5 = 20.
  low = 0.0;
  high = 10.0;
  for (const Summary* s : panel) {
    for (const Figure& f : kFigures) {
      for (const double v : {s->lowest(f.of), s->highest(f.of)}) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
  }
  // The bounds are clamped to ±60 dB whatever the data holds.
  low = std::max(-60.0, std::floor((low - 2.0) / 5.0) * 5.0);
  high = std::min(60.0, std::ceil((high + 2.0) / 5.0) * 5.0);
  if (high - low < 20.0) high = low + 20.0;
}

void sourcePanel(const std::string& source, const std::vector<const Summary*>& panel,
                 bool severalConfigurations, PLFLT y0, PLFLT y1) {
  double low = 0.0, high = 0.0;
  yRange(panel, low, high);
  // Cases sit at x = 1..n, so the axis runs from 0.5 to n + 0.5.
  const double xMax = static_cast<double>(panel.size()) + 0.5;
  const std::string title = "source: " + shortName(source);
  frame(0.07, 0.68, y0, y1, 0.5, xMax, low, high, "", "dB", title.c_str(), true, false);
  for (std::size_t i = 0; i < panel.size(); ++i) {
    const Summary& s = *panel[i];
    const PLFLT x = static_cast<double>(i + 1);
    std::string label = shortName(s.room);
    if (severalConfigurations) label += " / " + s.configuration;
    plcol0(kBlack);
    // The label is placed at its x as a fraction of the axis width n: with n = 2, x = 1 lands at
    // 0.25.
    plmtex("b", 1.5, (x - 0.5) / (xMax - 0.5), 0.5, label.c_str());
    for (const Figure& f : kFigures) {
      const PLFLT at = x + f.offset;
      // Non-finite values are drawn on the bottom edge, and every other value is clamped into the
      // frame.
      const auto inFrame = [&](double v) { return std::clamp(std::isfinite(v) ? v : low, low, high); };
      plcol0(f.colour);
      // Only the held figure gets a bar from its lowest to its highest seed. Every figure then
      // gets its mean as a symbol.
      if (f.of == heldOf) {
        const PLFLT xs[2] = {at, at};
        const PLFLT ys[2] = {inFrame(s.lowest(f.of)), inFrame(s.highest(f.of))};
        plwidth(2.0);
        plline(2, xs, ys);
        plwidth(1.0);
      }
      const PLFLT y = inFrame(s.mean(f.of));
      plstring(1, &at, &y, f.symbol);
    }
  }
  std::vector<LegendEntry> entries;
  std::vector<const char*> symbols;
  for (const Figure& f : kFigures) {
    entries.push_back({f.colour, f.label});
    symbols.push_back(f.symbol);
  }
  legend(entries, symbols, true);
}

}  // namespace

std::string evaluationChart(const EvaluationSettings& settings,
                            const std::vector<Summary>& summaries) {
  const std::size_t panels = settings.sources.size();
  const double panelPixels = 360.0, headPixels = 90.0;
  const double height = headPixels + panelPixels * static_cast<double>(panels);
  PngChart chart(1200, static_cast<int>(height));
  const bool several = settings.configurations.size() > 1;
  for (std::size_t p = 0; p < panels; ++p) {
    std::vector<const Summary*> panel;
    for (const Summary& s : summaries) {
      if (s.source == settings.sources[p]) panel.push_back(&s);
    }
    // From the top, each panel's share less room for its labels below.
    const double top = 1.0 - (headPixels + panelPixels * static_cast<double>(p)) / height;
    const double bottom = top - panelPixels / height;
    sourcePanel(settings.sources[p], panel, several, bottom + 70.0 / height,
                top - 35.0 / height);
  }
  char heading[256];
  std::snprintf(heading, sizeof heading,
                "standard protocol: ramp to %+.1f dB, microphone moved %.0f m at 22.5 s; "
                "measured over 15-30 s; %zu seed(s)",
                settings.protocol.targetDb, settings.protocol.moveDistanceMetres,
                settings.seeds.size());
  // The heading is placed in page coordinates, 40 px below the top and inside the 90 px head band.
  plvpor(0.0, 1.0, 0.0, 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kBlack);
  plschr(0.0, 0.8);
  plptex(0.5, 1.0 - 40.0 / height, 1.0, 0.0, 0.5, heading);
  return chart.finish();
}

}  // namespace howl
