#pragma once

// What the charts of the `howl` commands share: PLplot's cairo PNG driver
// drawing into memory (PLplot reports no write errors, so the picture is
// checked complete before it is written like any other output), one
// palette, and the frame and legend of a panel.

#include <plplot/plplot.h>

#include <string>
#include <vector>

#include "tools/memory_stream.h"

namespace howl {

// Colour map 0 entries every chart sets up.
enum Colour : PLINT { kWhite = 0, kBlack, kGrey, kBlue, kOrange, kGreen, kRed, kPurple };

// One PNG picture being drawn: PLplot is set up in the constructor, and
// finish() ends it and gives the bytes. One at a time per process (PLplot
// keeps its stream in global state).
class PngChart {
 public:
  PngChart(int width, int height);
  PngChart(const PngChart&) = delete;
  PngChart& operator=(const PngChart&) = delete;
  // The picture's bytes; throws a failure when it came out incomplete.
  std::string finish();

 private:
  MemoryStream picture_;
};

// A panel's frame: grid, axes and labels; without numberedY the y axis is
// bare (a panel that names its rows itself); without numberedX likewise.
void frame(PLFLT x0, PLFLT x1, PLFLT y0, PLFLT y1, double xMin, double xMax, double yMin,
           double yMax, const char* xLabel, const char* yLabel, const char* title,
           bool numberedY = true, bool numberedX = true);

struct LegendEntry {
  Colour colour;
  const char* label;
};

// Lines (or, with `symbols`, each entry's symbol) in the panel's lower
// right corner, or with `outside` to the right of the panel.
void legend(const std::vector<LegendEntry>& entries, const std::vector<const char*>& symbols = {},
            bool outside = false);

}  // namespace howl
