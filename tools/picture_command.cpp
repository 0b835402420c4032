/*
 * Adds the `picture` subcommand. It reads a taps file, analyses its response, draws it on an
 * off-screen surface and saves that surface as a PNG. drawPicture creates the picture's
 * replacement before reading the taps, so an uncreatable picture path fails before any work.
 * writePicture then writes the PNG to the temporary and either commits it or discards it. Every
 * error is thrown as a usage error or a failure inside runCommand.
 */
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/file_replacement.h"
#include "display/drawing_surface.h"
#include "display/fft.h"
#include "display/graph_renderer.h"
#include "display/png_writer.h"
#include "display/response_analysis.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/taps_file.h"

namespace howl {
namespace {

struct PictureArguments {
  std::string taps;
  std::string picture;
};

// The picture replaces the target whole or not at all: a failure never
// leaves a partial PNG behind or damages an existing file.
std::string writePicture(FileReplacement& file, const DrawingSurface& surface) {
  // An empty string means success; otherwise the message may quote the temporary's path.
  std::string error = writeSurfacePng(file.writePath().string(), surface);
  // Name the file the user asked for, not the temporary.
  const std::string temporary = file.writePath().string();
  // Only the first occurrence of the temporary's name is replaced.
  if (const auto at = error.find(temporary); at != std::string::npos) {
    error.replace(at, temporary.size(), file.target().string());
  }
  if (error.empty()) {
    if (auto reason = file.commit()) error = "cannot write " + file.target().string() + ": " + *reason;
  }
  // A failure in writing or in commit discards the temporary, leaving the target as it was.
  if (!error.empty()) file.discard();
  return error;
}

void drawPicture(const PictureArguments& arguments) {
  if (namesSameFile(arguments.picture, arguments.taps)) {
    throw usageError("picture \"" + arguments.picture + "\" is the taps file; name another picture");
  }
  // The taps path goes to create as a path to keep clear of.
  FileReplacement file(arguments.picture);
  const std::filesystem::path tapsPath(arguments.taps);
  if (auto reason = file.create(std::span(&tapsPath, 1))) {
    throw failure("cannot create " + arguments.picture + ": " + *reason);
  }
  std::array<float, kTapsFileLines> taps{};
  if (auto error = readTapsFile(arguments.taps, taps)) throw failure(arguments.taps + ": " + *error);

  // analyseResponse fills both arrays from the taps; only fftRe is passed on to drawResponses.
  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
  analyseResponse(Fft{}, taps, fftRe, fftIm);

  DrawingSurface surface;
  // Any nonzero result means the surface could not be opened.
  if (surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0) != 0) {
    throw failure("cannot open an off-screen drawing surface");
  }
  drawResponses(surface, fftRe, taps);
  if (const std::string error = writePicture(file, surface); !error.empty()) throw failure(error);
}

}  // namespace

void addPictureCommand(CLI::App& app) {
  CLI::App* picture = app.add_subcommand(
      "picture",
      "Draw the window's picture (frequency and impulse response, grid, labels) of a taps "
      "file in the out.txt format and save it as a 1025 x 561 PNG");
  // Shared, so that the callback, which outlives this function, still holds the fields CLI11 fills
  // in.
  auto arguments = std::make_shared<PictureArguments>();
  picture->add_option("TAPS", arguments->taps, "taps file: 2048 lines of index and tap value")
      ->required();
  picture->add_option("PICTURE", arguments->picture, "PNG file to write")->required();
  // Runs after parsing, when both required arguments are set; exceptions from drawPicture are left
  // to runCommand.
  picture->callback([arguments] { runCommand("picture", [&] {
      drawPicture(*arguments);
      return 0;
    }); });
}

}  // namespace howl
