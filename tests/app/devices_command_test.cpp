// `howl devices` against the JACK server named by JACK_DEFAULT_SERVER (the
// test script starts one with the dummy backend) and against none.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/hanging_jack_close.h"

namespace {

struct Listing {
  std::vector<std::string> lines;
  int exitCode = -1;
};

Listing listDevices(const std::string& environment) {
  Listing listing;
  const std::string command = environment + " '" HOWL_BINARY "' devices 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return listing;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  listing.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) listing.lines.push_back(line);
  return listing;
}

// Device lines carrying the default mark (not the legend "* = ...").
std::vector<std::string> markedLines(const Listing& listing) {
  std::vector<std::string> marked;
  for (const auto& line : listing.lines) {
    if (line.rfind("* ", 0) == 0 && line.rfind("* =", 0) != 0) marked.push_back(line);
  }
  return marked;
}

TEST(DevicesCommand, MarksTheFirstJackDeviceAsTheDefault) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) GTEST_SKIP() << "needs JACK_DEFAULT_SERVER";
  const Listing listing = listDevices("");
  EXPECT_EQ(listing.exitCode, 0);
  const auto marked = markedLines(listing);
  ASSERT_EQ(marked.size(), 1u);
  // Index, host API, channels, rate and name of the dummy backend's device.
  std::istringstream fields(marked[0].substr(1));
  int index = -1;
  fields >> index;
  EXPECT_GE(index, 0);
  EXPECT_NE(marked[0].find("JACK Audio Connection Kit"), std::string::npos) << marked[0];
  EXPECT_NE(marked[0].find("48000  system"), std::string::npos) << marked[0];
}

TEST(DevicesCommand, SaysSoWhenNoDefaultDeviceExists) {
  const Listing listing = listDevices("JACK_DEFAULT_SERVER=howl-absent-" + std::to_string(getpid()));
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_TRUE(markedLines(listing).empty());
  ASSERT_FALSE(listing.lines.empty());
  EXPECT_EQ(listing.lines.back(), "howling-canceller finds no default device; name one with -d<index>");
}

// A server that never lets go of the library's client: the listing stays
// printed, and the command ends within its bound with a line that says why
// and a failure code.
TEST(DevicesCommand, EndsWithinItsBoundWhenTheServerDoesNotLetGo) {
  if (std::getenv("JACK_DEFAULT_SERVER") == nullptr) GTEST_SKIP() << "needs JACK_DEFAULT_SERVER";
  namespace fs = std::filesystem;
  const fs::path logs = fs::temp_directory_path() / ("howl-devices-" + std::to_string(getpid()));
  howl::testing::ChildProcess devices({HOWL_BINARY, "devices"}, fs::temp_directory_path(), logs,
                                      howl::testing::hangingJackClose(HOWL_HANGING_JACK_CLOSE));
  EXPECT_EQ(devices.waitForEnding(std::chrono::seconds(60)), howl::testing::exitCode(1))
      << devices.standardError();
  const std::string output = devices.standardOutput();
  EXPECT_NE(output.find("\n* = the device howling-canceller opens when no -d option is given\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(devices.standardError(),
            "howl devices: the audio library did not end within 5 s (is the audio server "
            "stuck?); ended without it\n");
  devices.removeOutputFiles();
}

}  // namespace
