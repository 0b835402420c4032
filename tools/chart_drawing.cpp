/*
 * Draws PNG charts in memory with PLplot's cairo PNG driver. A PngChart sets up the device, page
 * size and palette. The caller then draws panels with frame, legend and further PLplot calls.
 * Finally, finish ends PLplot and checks that the bytes end with a PNG trailer before returning
 * them. PLplot keeps its state globally, so these calls act on whichever chart is open.
 */
#include "tools/chart_drawing.h"

#include "tools/command_error.h"

namespace howl {
namespace {

void setPalette() {
  plscol0(kWhite, 255, 255, 255);
  plscol0(kBlack, 0, 0, 0);
  plscol0(kGrey, 200, 200, 200);
  plscol0(kBlue, 31, 119, 180);
  plscol0(kOrange, 255, 127, 14);
  plscol0(kGreen, 44, 160, 44);
  plscol0(kRed, 214, 39, 40);
  plscol0(kPurple, 148, 103, 189);
}

// A PNG ends with its IEND chunk: empty, and its fixed checksum.
bool endsLikeAPng(const std::string& bytes) {
  // sizeof counts the embedded zero bytes, giving 12 bytes. The comparison string is built with an
  // explicit length because one made from a plain char pointer would stop at the first zero.
  static const char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
  constexpr std::size_t kEndSize = sizeof kEnd - 1;
  return bytes.size() > kEndSize && bytes.compare(bytes.size() - kEndSize, kEndSize,
                                                  std::string(kEnd, kEndSize)) == 0;
}

}  // namespace

PngChart::PngChart(int width, int height) {
  // The device and output stream are set before plinit, which opens them. Colour 0, set to white
  // by setPalette, becomes the page background.
  plsdev("pngcairo");
  plsfile(picture_.stream());
  plspage(0.0, 0.0, width, height, 0, 0);
  setPalette();
  plinit();
  pladv(0);
  plschr(0.0, 0.7);
}

std::string PngChart::finish() {
  plend();  // closes the stream
  picture_.closedByLibrary();
  std::string bytes = picture_.contents();
  if (!endsLikeAPng(bytes)) throw failure("cannot draw --plot: the picture came out incomplete");
  return bytes;
}

void frame(PLFLT x0, PLFLT x1, PLFLT y0, PLFLT y1, double xMin, double xMax, double yMin,
           double yMax, const char* xLabel, const char* yLabel, const char* title,
           bool numberedY, bool numberedX) {
  plvpor(x0, x1, y0, y1);
  plwind(xMin, xMax, yMin, yMax);
  plcol0(kGrey);
  plwidth(0.5);
  // The thin grey grid goes first so that the black axes drawn next lie over it; an axis without
  // numbers gets no grid either.
  plbox(numberedX ? "g" : "", 0.0, 0, numberedY ? "g" : "", 0.0, 0);
  plcol0(kBlack);
  plwidth(1.0);
  plbox(numberedX ? "bcnst" : "bc", 0.0, 0, numberedY ? "bcnstv" : "bc", 0.0, 0);
  pllab(xLabel, yLabel, title);
}

void legend(const std::vector<LegendEntry>& entries, const std::vector<const char*>& symbols,
            bool outside) {
  const auto n = static_cast<PLINT>(entries.size());
  // Line entries take colours, styles and widths, while symbol entries take symbol colours,
  // scales, counts and strings; the other group is passed as null. A non-empty symbols needs one
  // string per entry, since pllegend reads n of them.
  std::vector<PLINT> options(entries.size(), symbols.empty() ? PL_LEGEND_LINE : PL_LEGEND_SYMBOL);
  std::vector<PLINT> colours, styles(entries.size(), 1), symbolNumbers(entries.size(), 1);
  std::vector<PLFLT> widths(entries.size(), 2.0), symbolScales(entries.size(), 1.0);
  std::vector<const char*> texts;
  for (const LegendEntry& e : entries) {
    colours.push_back(e.colour);
    texts.push_back(e.label);
  }
  std::vector<PLINT> textColours(entries.size(), kBlack);
  const bool withSymbols = !symbols.empty();
  PLFLT width = 0.0, height = 0.0;
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           outside ? PL_POSITION_RIGHT | PL_POSITION_OUTSIDE
                   : PL_POSITION_RIGHT | PL_POSITION_BOTTOM | PL_POSITION_INSIDE,
           outside ? 0.02 : 0.01, outside ? 0.0 : 0.02, outside ? 0.03 : 0.06, kWhite,
           kBlack, 1, n, 1, n, options.data(), 0.8, 0.7, 1.8, 0.0,
           textColours.data(),
           texts.data(), nullptr, nullptr, nullptr, nullptr, withSymbols ? nullptr : colours.data(),
           withSymbols ? nullptr : styles.data(), withSymbols ? nullptr : widths.data(),
           withSymbols ? colours.data() : nullptr, withSymbols ? symbolScales.data() : nullptr,
           withSymbols ? symbolNumbers.data() : nullptr,
           withSymbols ? symbols.data() : nullptr);
}

}  // namespace howl
