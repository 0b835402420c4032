#include "app/device_choice.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/host_platform.h"

namespace howl {
namespace {

TEST(ChooseDevice, AnOptionIsUsedAsItsLow32Bits) {
  const struct {
    std::int64_t option;
    PaDeviceIndex device;
  } cases[] = {
      {0, 0},
      {3, 3},
      {4294967295, -1},  // -d-1: no device, rejected later by the open
      {2147483648, -2147483647 - 1},
      {(std::int64_t{1} << 32) + 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseDevice(c.option), c.device) << c.option;
  }
}

// Runs against the JACK server named by JACK_DEFAULT_SERVER (the test
// script starts one with the dummy backend).
TEST(PreferredDefaultDevice, IsTheFirstDeviceOfTheRunningJackServer) {
  ASSERT_EQ(Pa_Initialize(), paNoError);
  const std::optional<PaDeviceIndex> device = chooseDevice(-1);
  ASSERT_TRUE(device.has_value());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(*device);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Pa_GetHostApiInfo(info->hostApi)->type, kPreferredHostApi);
  EXPECT_EQ(*device, Pa_HostApiDeviceIndexToDeviceIndex(info->hostApi, 0));
  Pa_Terminate();
}

// A device option is that device both ways; without one, a JACK server's
// first device ("system", capture and playback) is opened both ways. The
// case of a microphone and a loudspeaker apart, as PipeWire's JACK library
// shows them, runs in live_pipewire_test.cpp.
TEST(ChooseStreamDevices, OneDeviceBothWaysOnAJackServer) {
  ASSERT_EQ(Pa_Initialize(), paNoError);
  const std::optional<StreamDevices> chosen = chooseStreamDevices(3, 2);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->input, 3);
  EXPECT_EQ(chosen->output, 3);
  const std::optional<StreamDevices> preferred = chooseStreamDevices(-1, 2);
  ASSERT_TRUE(preferred.has_value());
  EXPECT_EQ(preferred->input, chooseDevice(-1));
  EXPECT_EQ(preferred->output, chooseDevice(-1));
  Pa_Terminate();
}

// Without a server the JACK host API is absent altogether (its index lookup
// fails): no device, and no host API record is read.
TEST(PreferredDefaultDevice, NoneWhenNoJackServerRuns) {
  const std::string absent = "howl-absent-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  ASSERT_EQ(Pa_Initialize(), paNoError);
  EXPECT_LT(Pa_HostApiTypeIdToHostApiIndex(kPreferredHostApi), 0);
  EXPECT_FALSE(preferredDefaultDevice().has_value());
  EXPECT_FALSE(chooseDevice(-1).has_value());
  EXPECT_FALSE(chooseStreamDevices(-1, 2).has_value());
  Pa_Terminate();
}

}  // namespace
}  // namespace howl
