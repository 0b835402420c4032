// The plugin in a PipeWire filter-chain on a headless daemon of the test's
// own (its dummy driver, no session manager), set up by the configuration
// the package ships, fed by a test JACK client through PipeWire's JACK
// library for 30 s.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/pipewire_server.h"
#include "tests/support/shell_commands.h"
#include "tests/support/text_match.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PipeWireServer;

const bool kBuildTreeBundles = setenv("LV2_PATH", HOWL_LV2_PATH, 1) == 0;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test daemon's configuration with the shipped filter-chain added to
// its modules. Without a session manager the module reaches the daemon by
// the daemon's own name.
std::string daemonConfiguration() {
  std::string shipped = readText(HOWL_FILTER_CHAIN_CONFIGURATION);
  const std::size_t open = shipped.find('[', shipped.find("context.modules"));
  const std::size_t close = shipped.rfind(']');
  std::string module = shipped.substr(open + 1, close - open - 1);
  testing::fillIn(module, "args = {", "args = {\n remote.name = \"@NAME@\"");
  std::string daemon = readText(HOWL_PIPEWIRE_CONFIGURATION);
  const std::size_t modulesEnd = daemon.find("]\ncontext.objects");
  return daemon.insert(modulesEnd, module);
}

std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string key, value;
  while (lines >> key >> value) values[key] = value;
  return values;
}

class PluginPipeWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("howl-plugin-pw-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "pipewire.conf") << daemonConfiguration();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // What pw-cli runs against the daemon.
  std::string pwCli(const PipeWireServer& daemon, const std::string& arguments) {
    std::string prefix = "env";
    for (const auto& [key, variable] : daemon.environment()) prefix += " " + key + "='" + variable.value + "'";
    return testing::commandOutput(prefix + " pw-cli " + arguments + " 2>&1");
  }

  // The id of the node called `name`, or empty.
  std::string nodeId(const PipeWireServer& daemon, const std::string& name) {
    // One entry per node: "id N, type ..." and its properties below.
    std::istringstream lines(pwCli(daemon, "ls Node"));
    std::string line, id;
    while (std::getline(lines, line)) {
      if (const auto match = testing::firstMatch(line, "^\\s*id ([0-9]+),")) id = (*match)[1];
      if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
    }
    return {};
  }

  // A session manager's part: the filter's streams get one mono port each.
  std::string configurePorts(const PipeWireServer& daemon, const std::string& id,
                             const char* direction) {
    return pwCli(daemon, "set-param " + id +
                      " PortConfig '{ \"direction\": \"" + direction +
                      "\", \"mode\": \"dsp\", \"monitor\": false, \"control\": false, \"format\": "
                      "{ \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", "
                      "\"rate\": 48000, \"channels\": 1, \"position\": [ \"MONO\" ] } }'");
  }

  fs::path folder_;
};

TEST_F(PluginPipeWireTest, AudioPassesForThirtySecondsAndTheGraphKeepsItsCycles) {
  PipeWireServer daemon(folder_, folder_ / "pipewire.conf", 48);
  ASSERT_TRUE(daemon.up()) << "the PipeWire daemon did not come up: " << daemon.log();
  std::string capture, playback;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        capture = nodeId(daemon, "howling_canceller.microphone");
        playback = nodeId(daemon, "howling_canceller.loudspeaker");
        return !capture.empty() && !playback.empty();
      },
      std::chrono::seconds(20)))
      << "no filter-chain nodes: the plugin did not load\n"
      << daemon.log();
  const std::string configured =
      configurePorts(daemon, capture, "Input") + configurePorts(daemon, playback, "Output");

  ChildProcess feeder({HOWL_FEEDER, "--to", "Howling canceller:input_MONO", "--from",
                       "Howling canceller:output_MONO", "--seconds", "30"},
                      folder_, folder_ / "feeder", daemon.environment());
  const auto ending = feeder.waitForEnding(std::chrono::seconds(90));
  const auto report = keyValues(feeder.standardOutput());
  ASSERT_EQ(ending, testing::exitCode(0))
      << feeder.standardOutput() << feeder.standardError() << daemon.log() << "\nports set up:\n"
      << configured << "\nnodes " << capture << ", " << playback;
  const double rate = std::stod(report.at("rate"));
  const double sent = std::stod(report.at("sent_rms"));
  const double returned = std::stod(report.at("returned_rms"));
  std::printf("filter-chain: %.1f frames/s kept (%.3f %% of 48000), returned rms %.4f of %.4f sent\n",
              rate, 100.0 * rate / 48000.0, returned, sent);
  // The dummy driver runs on a timer without real-time priority: a busy
  // machine loses a few cycles whatever the plugin does (0.54 % seen on a
  // loaded CI machine), a plugin that cannot keep up loses far more.
  EXPECT_NEAR(rate, 48000.0, 960.0) << "cycles lost";
  // The path passes what lies below 4 kHz, about 0 dB there: white noise
  // returns at about 40 % of its rms.
  EXPECT_GT(returned, 0.2 * sent);
  EXPECT_LT(returned, 1.0 * sent);
}

}  // namespace
}  // namespace howl
