#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "display/drawing_surface.h"
#include "display/fft.h"
#include "display/graph_renderer.h"
#include "display/png_writer.h"
#include "display/response_analysis.h"
#include "tools/commands.h"
#include "tools/taps_file.h"

namespace howl {
namespace {

struct PictureArguments {
  std::string taps;
  std::string picture;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "howl picture: %s\n", message.c_str());
  return 1;
}

// The picture goes to a sibling file first and is renamed into place, so a
// failure never leaves a partial PNG behind or damages an existing file.
std::string writePictureAtomically(const std::filesystem::path& target,
                                   const DrawingSurface& surface) {
  std::filesystem::path partial = target;
  partial += ".partial";
  std::string error = writeSurfacePng(partial.string(), surface);
  // Name the file the user asked for, not the sibling.
  if (const auto at = error.find(partial.string()); at != std::string::npos) {
    error.replace(at, partial.string().size(), target.string());
  }
  std::error_code ec;
  if (error.empty()) {
    std::filesystem::rename(partial, target, ec);
    if (ec) error = "cannot write " + target.string() + ": " + ec.message();
  }
  if (!error.empty()) std::filesystem::remove(partial, ec);
  return error;
}

int drawPicture(const PictureArguments& arguments) {
  std::array<float, kTapsFileLines> taps{};
  if (auto error = readTapsFile(arguments.taps, taps)) return fail(arguments.taps + ": " + *error);

  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
  fft(fftRe, fftIm, -1, 1);
  analyseResponse(taps, fftRe, fftIm);

  DrawingSurface surface;
  if (surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0) != 0) {
    return fail("cannot open an off-screen drawing surface");
  }
  drawResponses(surface, fftRe, taps);
  if (const std::string error = writePictureAtomically(arguments.picture, surface);
      !error.empty()) {
    return fail(error);
  }
  return 0;
}

}  // namespace

void addPictureCommand(CLI::App& app) {
  CLI::App* picture = app.add_subcommand(
      "picture",
      "Draw the window's picture (frequency and impulse response, grid, labels) of a taps "
      "file in the out.txt format and save it as a 1025 x 561 PNG");
  auto arguments = std::make_shared<PictureArguments>();
  picture->add_option("TAPS", arguments->taps, "taps file: 2048 lines of index and tap value")
      ->required();
  picture->add_option("PICTURE", arguments->picture, "PNG file to write")->required();
  picture->callback([arguments] {
    const int code = drawPicture(*arguments);
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace howl
