// howling-canceller: the live program. Opens the window, then runs the
// entry routine on the main thread; every ending exits with code 0 but one
// whose "out.txt" could not be written (code 1) and a bad command line or
// taps file (code 2, before anything starts).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/host_platform.h"
#include "app/command_line.h"
#include "app/live_program.h"
#include "app/stop_request.h"
#include "app/taps_file.h"
#include "app/usage_text.h"
#include "display/drawing_surface.h"
#include "display/window.h"
#include "dsp/canceller_registry.h"
#include "dsp/signal_path_config.h"

namespace {

constexpr int kBadCommandLineExitCode = 2;

// The path's configuration: the defaults, with the algorithm --adaptation
// names, starting from the saved room that --taps-in names. Nothing: the
// reason is on stderr.
std::optional<howl::SignalPathConfig> pathConfig(const howl::LiveOptions& option) {
  howl::SignalPathConfig config;
  if (option.error.has_value()) {
    std::fprintf(stderr, "howling-canceller: %s\n", option.error->c_str());
    return std::nullopt;
  }
  config.howlWatch.muteAfterSeconds = option.muteAfterSeconds;
  if (option.adaptation.has_value()) {
    const std::string& name = *option.adaptation;
    config.canceller.algorithm =
        name == "nlms" || name == "pem" ? howl::findCanceller(name) : nullptr;
    if (config.canceller.algorithm == nullptr) {
      std::fprintf(stderr, "howling-canceller: --adaptation: \"%s\" is not nlms or pem\n",
                   name.c_str());
      return std::nullopt;
    }
  }
  if (option.tapsIn.has_value()) {
    auto& taps = config.canceller.startTaps.emplace();
    if (const auto error = howl::readTapsFile(*option.tapsIn, taps)) {
      std::fprintf(stderr, "howling-canceller: --taps-in %s: %s\n", option.tapsIn->c_str(),
                   error->c_str());
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<const char*> arguments(argv, argv + argc);
  if (howl::asksForHelp(arguments)) {
    std::fputs(howl::liveProgramUsage().c_str(), stdout);
    return 0;
  }
  const howl::LiveOptions options = howl::takeLiveOptions(arguments);
  const std::optional<howl::SignalPathConfig> config = pathConfig(options);
  if (!config.has_value()) return kBadCommandLineExitCode;
  howl::installStopRequestHandlers();
  // Outlives every display thread (runLiveProgram joins them); its window
  // closes when it is destroyed.
  howl::DrawingSurface surface;
  surface.setWindowTitle(howl::startupBanner());
  // Without a window drawing does nothing and no key comes, so only a stop
  // request from the terminal ends the program; say why there is none. A
  // window whose display goes away later leaves the program in that state.
  std::string noWindow;
  const auto onWindowLost = [](const std::string& reason) {
    std::fprintf(stderr,
                 "howling-canceller: window lost: %s; going on without it "
                 "(ctrl-c or SIGTERM ends the program and writes out.txt)\n",
                 reason.c_str());
  };
  if (howl::openWindow(surface, 1025, 561, 8, 1, 0, 0, &noWindow, onWindowLost) != 0) {
    std::fprintf(stderr, "howling-canceller: %s\n", noWindow.c_str());
  }
  const int exitCode = howl::runLiveProgram(surface, options.otherArguments, *config,
                                            {options.locked, options.status});
  howl::reportShutdownComplete();  // the dump is written: a waiting console handler may go
  return exitCode;
}
