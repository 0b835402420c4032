// The built LV2 bundle loaded by URI through lilv (LV2_PATH points at the
// build tree's bundles) and run as a host runs it.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/taps_file.h"
#include "dsp/canceller_registry.h"
#include "display/feedback_margin_meter.h"
#include "plugin/plugin_ports.h"
#include "tests/plugin/lv2_test_host.h"
#include "tests/support/tone.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using testing::HostOptions;
using testing::Lv2TestHost;
using namespace lv2;
using Taps = std::array<float, kTapsFileLines>;

// Frames of delay the plugin is expected to report on its latency port: plugin output frame n must
// equal `howl process` frame n - 5, and frames 0 to 4 must be zero.
constexpr std::size_t kLatency = 5;

// The build tree's bundle, whatever the caller's LV2_PATH says.
const bool kBuildTreeBundles = setenv("LV2_PATH", HOWL_LV2_PATH, 1) == 0;

// A microphone that hears a loudspeaker: noise at about -20 dBFS with a
// tone, 1.5 s.
std::vector<float> microphoneSignal(std::size_t frames = 72000, unsigned seed = 7) {
  // A fixed seed gives the same signal on every call, so the one reference computed by `howl
  // process` matches every test's input.
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> signal(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    // At 48 kHz the tone's 0.0654 rad per frame is about 0.0654 * 48000 / 2π ≈ 500 Hz, at a
    // quarter of the noise's standard deviation; the default 72000 frames are 1.5 s.
    signal[n] = noise(random) + 0.05f * std::sin(0.0654f * static_cast<float>(n));
  }
  return signal;
}

// A scratch folder named from the process id and a running count, so two folders in one process,
// or two test processes, never share a path.
class TempFolder {
 public:
  TempFolder()
      : path_(fs::temp_directory_path() /
              ("howl-plugin-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // remove_all reports failure through the error_code instead of throwing, so a leftover folder
    // never throws out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

// Writes a 48 kHz mono float WAV; the rate is fixed here, so the other-rate test writes its file
// by hand.
void writeMonoWav(const fs::path& path, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed ASSERT returns from this helper only, so the caller then finds no usable input file.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// The first channel of a WAV file.
std::vector<float> readFirstChannel(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // An unreadable file gives an empty vector, which fails the callers' size checks instead of
  // crashing.
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> first;
  // Frames are interleaved, so stepping by the channel count keeps the first channel: two channels
  // [L0, R0, L1, R1] give [L0, L1].
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) {
    first.push_back(frames[i]);
  }
  return first;
}

// What `howl process` writes for the microphone signal: its loudspeaker
// channel.
std::vector<float> howlProcess(std::span<const float> microphone) {
  // The folder lives until the function returns, after out.wav has been read back.
  const TempFolder folder;
  writeMonoWav(folder.path() / "in.wav", microphone);
  // Paths are single-quoted for the shell, and stderr is discarded.
  const std::string command = std::string(HOWL_BINARY) + " process '" +
                              (folder.path() / "in.wav").string() + "' '" +
                              (folder.path() / "out.wav").string() + "' 2>/dev/null";
  // A nonzero exit gives an empty vector, which the tests report as "howl process gave no output".
  if (std::system(command.c_str()) != 0) return {};
  return readFirstChannel(folder.path() / "out.wav");
}

const std::vector<float>& referenceInput() {
  // A function-local static: the signal is built once, on first use, and shared by every test in
  // the process.
  static const std::vector<float> input = microphoneSignal();
  return input;
}

const std::vector<float>& referenceOutput() {
  // `howl process` runs once per test process, on first use, however many tests compare against
  // it.
  static const std::vector<float> output = howlProcess(referenceInput());
  return output;
}

// The plugin's output against `howl process` on the same input: equal bit
// for bit once shifted by the latency; the first frames are silent.
void expectEqualAfterLatency(std::span<const float> plugin, std::span<const float> reference) {
  // Sizes must match; this also catches an empty reference or an unreadable output file.
  ASSERT_EQ(plugin.size(), reference.size());
  for (std::size_t n = 0; n < kLatency; ++n) ASSERT_EQ(plugin[n], 0.0f) << "frame " << n;
  std::size_t differing = 0;
  std::size_t first = 0;
  // The last kLatency reference frames are never compared, since the plugin's matching frames lie
  // past the end of its output.
  for (std::size_t n = kLatency; n < plugin.size(); ++n) {
    // Bit patterns rather than float equality, so -0.0 against 0.0 counts as a difference and a
    // NaN can still match itself.
    if (std::bit_cast<std::uint32_t>(plugin[n]) !=
        std::bit_cast<std::uint32_t>(reference[n - kLatency])) {
      // The post-increment is 0 only for the first mismatch, so `first` keeps the earliest
      // differing frame.
      if (differing++ == 0) first = n;
    }
  }
  EXPECT_EQ(differing, 0u) << "first at frame " << first;
}

// One parameter of the block-size test: `name` becomes the test's name, `sizes` is handed to
// host.process.
struct BlockSizes {
  const char* name;
  std::vector<std::uint32_t> sizes;
};

std::vector<std::uint32_t> randomSizes() {
  // Seed 21 makes the 200 sizes, each from 1 to 8192, the same on every run.
  std::mt19937 random(21);
  std::uniform_int_distribution<std::uint32_t> size(1, 8192);
  std::vector<std::uint32_t> sizes(200);
  for (auto& s : sizes) s = size(random);
  // Small ones among them, where the staging wraps within a call.
  for (std::size_t i = 0; i < sizes.size(); i += 3) sizes[i] = sizes[i] % 13 + 1;
  return sizes;
}

class PluginBlockSizeTest : public ::testing::TestWithParam<BlockSizes> {};

TEST_P(PluginBlockSizeTest, EqualsHowlProcessAfterTheReportedLatency) {
  // Fetched first, so `howl process` runs before any plugin is loaded.
  const auto& reference = referenceOutput();
  // Checked before the plugin runs, so a failed `howl process` is reported as such rather than as
  // a size mismatch later.
  ASSERT_EQ(reference.size(), referenceInput().size()) << "howl process gave no output";
  Lv2TestHost host(kPluginUri);
  ASSERT_NE(host.plugin(), nullptr) << "no plugin " << kPluginUri << " on LV2_PATH";
  ASSERT_TRUE(host.instantiate());
  const auto output = host.process(referenceInput(), GetParam().sizes);
  // Read after processing, when the plugin has written its latency output.
  EXPECT_EQ(host.control("latency"), static_cast<float>(kLatency));
  expectEqualAfterLatency(output, reference);
}

// The lambda names each instance after BlockSizes::name, for example
// HostBlocks/PluginBlockSizeTest.EqualsHowlProcessAfterTheReportedLatency/k8192.
INSTANTIATE_TEST_SUITE_P(
    HostBlocks, PluginBlockSizeTest,
    ::testing::Values(BlockSizes{"one", {1}}, BlockSizes{"six", {6}}, BlockSizes{"seven", {7}},
                      BlockSizes{"sixtyFour", {64}}, BlockSizes{"k1024", {1024}},
                      BlockSizes{"k8192", {8192}}, BlockSizes{"mixed", {5, 1, 13, 6, 2, 4096}},
                      BlockSizes{"random", randomSizes()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginTest, InPlaceBuffersGiveTheSameOutput) {
  const auto& reference = referenceOutput();
  Lv2TestHost host(kPluginUri);
  ASSERT_TRUE(host.instantiate());
  std::vector<float> buffer = referenceInput();
  // 72000 frames in steps of 100 make exactly 720 calls, the last at 71900, so no call runs past
  // the buffer.
  for (std::size_t at = 0; at < buffer.size(); at += 100) {
    // Input and output are the same memory, so each block is overwritten by the plugin's output.
    host.run(buffer.data() + at, buffer.data() + at, 100);
  }
  // The buffer now holds only output and is judged like any other plugin output.
  expectEqualAfterLatency(buffer, reference);
}

// lilv's command-line host over a WAV file, as a user would run it. A
// sanitized plugin needs its sanitizer's runtime in the host, which
// lv2apply has not; the sanitizer builds run the plugin through this
// test's own host instead.
class PluginLv2ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(HOWL_SANITIZED_PLUGIN)
    // Skipped in SetUp, so both lv2apply tests are skipped together in sanitizer builds.
    GTEST_SKIP() << "a sanitized plugin does not load into lv2apply";
#endif
  }
};

TEST_F(PluginLv2ApplyTest, ProcessesAWavAsHowlProcessDoes) {
  const TempFolder folder;
  writeMonoWav(folder.path() / "in.wav", referenceInput());
  // lv2apply finds the plugin by URI on LV2_PATH, which kBuildTreeBundles set for the whole
  // process.
  const std::string command = "lv2apply -i '" + (folder.path() / "in.wav").string() + "' -o '" +
                              (folder.path() / "out.wav").string() + "' " + kPluginUri;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  expectEqualAfterLatency(readFirstChannel(folder.path() / "out.wav"), referenceOutput());
}

TEST_F(PluginLv2ApplyTest, AFileAtAnotherRateIsRefusedWithTheReason) {
  const TempFolder folder;
  // 4410 frames are 0.1 s at the 44100 Hz written below.
  const auto input = microphoneSignal(4410);
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open((folder.path() / "in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, input.data(), static_cast<sf_count_t>(input.size()));
  sf_close(file);
  // stderr goes to err.txt so the refusal message can be read back.
  const std::string command = "lv2apply -i '" + (folder.path() / "in.wav").string() + "' -o '" +
                              (folder.path() / "out.wav").string() + "' " + kPluginUri + " 2>'" +
                              (folder.path() / "err.txt").string() + "'";
  // Only failure is checked, not a particular exit code.
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream err(folder.path() / "err.txt");
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  // The message must name the file's rate.
  EXPECT_NE(said.find("runs at 44100 Hz"), std::string::npos) << said;
}

// One refused sample rate, and whether the host is built with logging; the second field of the
// HostOptions below.
struct RefusedRate {
  double rate;
  bool log;
};

class PluginRateTest : public ::testing::TestWithParam<RefusedRate> {};

TEST_P(PluginRateTest, OtherRatesAreRefusedAndSayWhyThroughTheLog) {
  Lv2TestHost host(kPluginUri);
  ASSERT_NE(host.plugin(), nullptr);
  // The third option, true, is the same one PluginMarginTest sets from its parameter.
  EXPECT_FALSE(host.instantiate({GetParam().rate, GetParam().log, true}));
  // Without a log, only the refused instantiation is checked.
  if (GetParam().log) {
    EXPECT_NE(host.logText().find("48000 Hz only"), std::string::npos) << host.logText();
    // The rate is truncated to an integer for the search: 48001.0 is looked for as "48001 Hz".
    EXPECT_NE(host.logText().find(std::to_string(static_cast<int>(GetParam().rate)) + " Hz"),
              std::string::npos)
        << host.logText();
  }
}

// 48001 Hz is expected to be refused too, so only 48000 Hz exactly is accepted; the last case
// refuses 44100 Hz with no log to write to.
INSTANTIATE_TEST_SUITE_P(Rates, PluginRateTest,
                         ::testing::Values(RefusedRate{44100.0, true}, RefusedRate{96000.0, true},
                                           RefusedRate{48001.0, true}, RefusedRate{44100.0, false}));

TEST(PluginTest, BypassPassesTheMicrophoneThroughWithTheSameLatency) {
  Lv2TestHost host(kPluginUri);
  ASSERT_TRUE(host.instantiate());
  // Set before the first run, so every block is bypassed.
  host.control("enabled") = 0.0f;
  const auto input = microphoneSignal(4000);
  // 4000 frames in blocks of 7, 64 and 1.
  const std::uint32_t sizes[] = {7, 64, 1};
  const auto output = host.process(input, sizes);
  for (std::size_t n = 0; n < output.size(); ++n) {
    // Exact float equality: bypass must delay the microphone by kLatency frames and change nothing
    // else.
    ASSERT_EQ(output[n], n < kLatency ? 0.0f : input[n - kLatency]) << "frame " << n;
  }
}

// The howling output, judged by the engine's own watch while it processes
// and by the plugin while bypassed: a microphone that drives the output
// into its ceiling howls either way. After a switch the new judge starts
// afresh, and the output keeps its last verdict until that judge has seen
// 100 ms (so the verdict never comes from blocks before the switch).
TEST(PluginTest, HowlingIsJudgedProcessingAndBypassedAcrossSwitches) {
  // One stretch of sound: enabled and algorithm controls, loud or quiet tone, its length, and the
  // howling output expected after it.
  struct Step {
    const char* name;
    bool enabled;
    float algorithm;
    bool loud;
    std::size_t frames;
    float howling;  // at the step's end
  };
  // 24000 frames are 500 ms and 2880 are 60 ms, under the 100 ms a new judge needs, so the
  // "verdict stands" steps expect the value from before the switch; 26400 frames are 5.5 intervals
  // of 100 ms.
  const Step steps[] = {
      {"processing, quiet", true, 0, false, 24000, 0.0f},
      {"processing, loud, ending mid-interval", true, 0, true, 26400, 1.0f},
      {"just bypassed, loud: the verdict stands", false, 0, true, 2880, 1.0f},
      {"bypassed, loud", false, 0, true, 24000, 1.0f},
      {"bypassed, quiet", false, 0, false, 24000, 0.0f},
      {"just processing, quiet: the engine's loud past is not judged", true, 0, false, 2880, 0.0f},
      {"processing, quiet", true, 0, false, 24000, 0.0f},
      {"processing, loud again", true, 0, true, 24000, 1.0f},
      {"just bypassed, quiet: the verdict stands", false, 0, false, 2880, 1.0f},
      {"bypassed, quiet", false, 0, false, 24000, 0.0f},
      {"processing, loud", true, 0, true, 24000, 1.0f},
      {"another algorithm, quiet: the verdict stands", true, 1, false, 2880, 1.0f},
      {"another algorithm, quiet", true, 1, false, 24000, 0.0f},
  };
  // One instance through every step, so the howling state carries from step to step.
  Lv2TestHost host(kPluginUri);
  ASSERT_TRUE(host.instantiate());
  // Locked at zero taps, the output follows the microphone: nothing learns
  // the tone away.
  host.control("adapt") = 0.0f;
  // Every step is played in 64-frame calls.
  const std::uint32_t period[] = {64};
  // Counts the frames played so far; handed to tone with each step.
  std::size_t at = 0;
  for (const Step& step : steps) {
    host.control("enabled") = step.enabled ? 1.0f : 0.0f;
    // Only the last two steps pick algorithm 1; the earlier ones leave it at 0.
    host.control("algorithm") = step.algorithm;
    // Loud enough to drive the output into the limiter (a room that howls
    // through the plugin), or quiet.
    host.process(testing::tone(step.frames, step.loud ? 0.95 : 0.01, 500.0, at), period);
    at += step.frames;
    // Exact comparison: the howling output is expected to be exactly 0 or 1.
    EXPECT_EQ(host.control("howling"), step.howling) << step.name;
  }
}

// The taps through the plugin's state interface, as a host's save sees
// them.
std::optional<Taps> savedTaps(Lv2TestHost& host) {
  // A plugin with no state interface gives nullopt.
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(host.instance(), LV2_STATE__interface));
  if (state == nullptr) return std::nullopt;
  // Carries the host, to map URIs, and the taps text into the store callback.
  struct Saved {
    Lv2TestHost* host;
    std::optional<std::string> text;
  } saved{&host, std::nullopt};
  const auto store = [](LV2_State_Handle handle, std::uint32_t key, const void* value,
                        std::size_t size, std::uint32_t type, std::uint32_t) -> LV2_State_Status {
    auto* s = static_cast<Saved*>(handle);
    // Only a string under the taps key is kept; every other key is accepted and ignored.
    if (key == s->host->map(kTapsStateKey) && type == s->host->map(LV2_ATOM__String)) {
      // size - 1 drops the terminating NUL counted in the stored size.
      s->text = std::string(static_cast<const char*>(value), size - 1);
    }
    return LV2_STATE_SUCCESS;
  };
  // Flags 0; nullopt when the save fails or stores no taps string.
  if (state->save(lilv_instance_get_handle(host.instance()), store, &saved, 0, host.features()) !=
          LV2_STATE_SUCCESS ||
      !saved.text) {
    return std::nullopt;
  }
  Taps taps{};
  // A true result from parseTapsText is taken as failure, giving nullopt.
  if (parseTapsText(*saved.text, taps)) return std::nullopt;
  return taps;
}

// Restores one value under the taps key, of the given type.
LV2_State_Status restoreValue(Lv2TestHost& host, const std::string& value, const char* type) {
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(host.instance(), LV2_STATE__interface));
  struct Stored {
    std::uint32_t key, type;
    const std::string* value;
  } stored{host.map(kTapsStateKey), host.map(type), &value};
  const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                           std::uint32_t* type, std::uint32_t* flags) -> const void* {
    auto* s = static_cast<Stored*>(handle);
    // Every other key is reported missing.
    if (key != s->key) return nullptr;
    *size = s->value->size() + 1;
    *type = s->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // The pointer stays valid while `value` lives, which is the whole restore call.
    return s->value->c_str();
  };
  return state->restore(lilv_instance_get_handle(host.instance()), retrieve, &stored, 0,
                        host.features());
}

// Exact zero on every tap, the state of a canceller that has learned nothing.
bool allZero(const Taps& taps) {
  return std::all_of(taps.begin(), taps.end(), [](float t) { return t == 0.0f; });
}

// A host session: learn, save to Turtle text, reopen in a new instance.
class PluginStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(learned_.plugin(), nullptr);
    ASSERT_TRUE(learned_.instantiate());
    const std::uint32_t period[] = {256};
    // 1.5 s of microphone in 256-frame calls, adapting, so that the taps move away from zero.
    learned_.process(microphoneSignal(), period);
    const auto taps = savedTaps(learned_);
    ASSERT_TRUE(taps.has_value());
    // Without learned taps, the save-and-restore tests could not tell restored taps from fresh
    // ones.
    ASSERT_FALSE(allZero(*taps)) << "nothing learned";
    learnedTaps_ = *taps;
  }

  // The session's text: the state lilv saves, ports and taps.
  std::string sessionText(Lv2TestHost& host) {
    // lilv asks portValue for each port value it saves, passing the host as data.
    LilvState* state = lilv_state_new_from_instance(
        host.plugin(), host.instance(), host.map(), nullptr, nullptr, nullptr, nullptr,
        &PluginStateTest::portValue, &host, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
        host.features());
    char* text = lilv_state_to_string(host.world(), host.map(), host.unmap(), state,
                                      "urn:howl:test-session", nullptr);
    // Copied before lilv_free releases lilv's string.
    std::string session = text;
    lilv_free(text);
    lilv_state_free(state);
    return session;
  }

  // Opens a session's text in `host`; returns the adapt control it set.
  std::optional<float> reopen(Lv2TestHost& host, const std::string& session) {
    // Unparsable text gives nullopt before anything is restored.
    LilvState* state = lilv_state_new_from_string(host.world(), host.map(), session.c_str());
    if (state == nullptr) return std::nullopt;
    struct Ports {
      Lv2TestHost* host;
      std::optional<float> adapt;
    } ports{&host, std::nullopt};
    // lilv calls the lambda once per saved port value; each value goes into the host's control and
    // adapt is also recorded.
    lilv_state_restore(
        state, host.instance(),
        [](const char* symbol, void* data, const void* value, std::uint32_t, std::uint32_t) {
          auto* p = static_cast<Ports*>(data);
          p->host->control(symbol) = *static_cast<const float*>(value);
          if (std::string(symbol) == "adapt") p->adapt = *static_cast<const float*>(value);
        },
        &ports, 0, host.features());
    lilv_state_free(state);
    // nullopt also when the session holds no adapt value.
    return ports.adapt;
  }

  static const void* portValue(const char* symbol, void* data, std::uint32_t* size,
                               std::uint32_t* type) {
    auto* host = static_cast<Lv2TestHost*>(data);
    const std::uint32_t index = host->portIndex(symbol);
    const LilvPort* port = lilv_plugin_get_port_by_index(host->plugin(), index);
    LilvNode* input = lilv_new_uri(host->world(), LV2_CORE__InputPort);
    const bool isInput = lilv_port_is_a(host->plugin(), port, input);
    lilv_node_free(input);
    // Outputs and the ports at indices 0 and 1 are left out of the session.
    if (!isInput || index < 2) return nullptr;
    *size = sizeof(float);
    *type = host->map(LV2_ATOM__Float);
    // A pointer into the host's own control value, as a 32-bit float.
    return &host->control(symbol);
  }

  // The learning instance, set up afresh for each test by SetUp.
  Lv2TestHost learned_{kPluginUri};
  Taps learnedTaps_{};
};

TEST_F(PluginStateTest, ASessionReopensWithTheSameTapsAndLock) {
  // Locked before saving, so the session carries adapt = 0.
  learned_.control("adapt") = 0.0f;
  const std::string session = sessionText(learned_);

  Lv2TestHost reopened(kPluginUri);
  ASSERT_TRUE(reopened.instantiate());
  const auto adapt = reopen(reopened, session);
  ASSERT_TRUE(adapt.has_value()) << session.substr(0, 2000);
  // The lock came back from the session, not from the new instance's own default.
  EXPECT_EQ(*adapt, 0.0f);
  const auto taps = savedTaps(reopened);
  ASSERT_TRUE(taps.has_value());
  EXPECT_EQ(*taps, learnedTaps_);

  // Locked, more sound leaves them as they are.
  const std::uint32_t period[] = {48};
  // 0.5 s more in 48-frame calls, with a different seed from the learning signal.
  reopened.process(microphoneSignal(24000, 8), period);
  EXPECT_EQ(savedTaps(reopened), learnedTaps_);
}

TEST_F(PluginStateTest, ResetReturnsToTheRestoredTapsNotToZero) {
  Lv2TestHost reopened(kPluginUri);
  ASSERT_TRUE(reopened.instantiate());
  // adapt is left as the session has it, so the reopened instance keeps learning.
  reopen(reopened, sessionText(learned_));
  const std::uint32_t period[] = {48};
  reopened.process(microphoneSignal(24000, 9), period);
  // Without movement here, the later equality would not show that reset restored anything.
  ASSERT_NE(savedTaps(reopened), learnedTaps_) << "adapting, the taps should move";

  // Locked, so that the block after the reset adapts no further.
  reopened.control("adapt") = 0.0f;
  // reset is high for one 480-frame process, ten 48-frame calls, then lowered.
  reopened.control("reset") = 1.0f;
  reopened.process(microphoneSignal(480, 10), period);
  reopened.control("reset") = 0.0f;
  EXPECT_EQ(savedTaps(reopened), learnedTaps_);
}

TEST_F(PluginStateTest, UnreadableSavedTapsAreRefusedAndTheTapsKept) {
  const std::string text = formatTapsText(learnedTaps_);
  // Assuming the text ends in a newline, rfind from size - 2 finds the newline before the last
  // line; the + 1 keeps that newline and drops the last line.
  const std::string missingLastLine = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
  std::string notFinite = text;
  // The replaced span starts just after the first "\n1 " and ends before the next newline; that
  // span becomes "nan".
  const std::size_t valueAt = notFinite.find("\n1 ") + 3;
  notFinite.replace(valueAt, notFinite.find('\n', valueAt) - valueAt, "nan");
  struct Case {
    std::string value;
    const char* type;
  };
  const Case cases[] = {{missingLastLine, LV2_ATOM__String},
                        {notFinite, LV2_ATOM__String},
                        {text, LV2_ATOM__Path}};
  for (const auto& c : cases) {
    EXPECT_NE(restoreValue(learned_, c.value, c.type), LV2_STATE_SUCCESS);
    // After each refused restore, the saved taps are still the learned ones.
    EXPECT_EQ(savedTaps(learned_), learnedTaps_);
  }
  // At least one refusal must have been logged with "taps kept".
  EXPECT_NE(learned_.logText().find("taps kept"), std::string::npos) << learned_.logText();
}

// A host may save while the audio thread runs: every save gets taps, and
// run() never waits for it (ThreadSanitizer watches the handshake).
TEST_F(PluginStateTest, SavesWhileTheAudioThreadRuns) {
  std::atomic<bool> running{true};
  // Three passes over 1 s of input in 48-frame calls, 3000 calls, on a second thread.
  std::thread audio([&] {
    const auto input = microphoneSignal(48000, 12);
    for (int second = 0; second < 3; ++second) {
      for (std::size_t at = 0; at + 48 <= input.size(); at += 48) {
        std::array<float, 48> out{};
        learned_.run(input.data() + at, out.data(), 48);
      }
    }
    // Ends the saving loop on the main thread.
    running = false;
  });
  int saves = 0;
  int withTaps = 0;
  // Saves as fast as possible for as long as the audio thread runs.
  while (running) {
    ++saves;
    const auto taps = savedTaps(learned_);
    if (taps && !allZero(*taps)) ++withTaps;
  }
  audio.join();
  EXPECT_GT(saves, 0);
  // Every save must have returned taps, nonzero ones from SetUp's learning: none failed or came
  // back zero mid-run.
  EXPECT_EQ(withTaps, saves);
}

TEST(PluginTest, TheAlgorithmControlListsTheBuiltInAlgorithms) {
  Lv2TestHost host(kPluginUri);
  ASSERT_NE(host.plugin(), nullptr);
  // kAlgorithm is the algorithm port's index.
  const LilvPort* port = lilv_plugin_get_port_by_index(host.plugin(), kAlgorithm);
  LilvScalePoints* points = lilv_port_get_scale_points(host.plugin(), port);
  std::map<int, std::string> listed;
  LILV_FOREACH(scale_points, i, points) {
    const LilvScalePoint* point = lilv_scale_points_get(points, i);
    // Scale point value to label, for example 0 → the first registered algorithm's name.
    listed[lilv_node_as_int(lilv_scale_point_get_value(point))] =
        lilv_node_as_string(lilv_scale_point_get_label(point));
  }
  lilv_scale_points_free(points);
  std::map<int, std::string> builtIn;
  int index = 0;
  // The registry's order gives each name its index.
  for (const auto* algorithm : builtInCancellers()) builtIn[index++] = std::string(algorithm->name);
  // The port must list exactly the built-in algorithms, in registry order, with their indices as
  // values.
  EXPECT_EQ(listed, builtIn);
}

TEST(PluginTest, TheOffAlgorithmLearnsNothing) {
  Lv2TestHost host(kPluginUri);
  ASSERT_TRUE(host.instantiate());
  const auto algorithms = builtInCancellers();
  const auto off = std::find_if(algorithms.begin(), algorithms.end(),
                                [](const auto* a) { return a->name == "off"; });
  ASSERT_NE(off, algorithms.end());
  // The control takes the algorithm's index in the registry.
  host.control("algorithm") = static_cast<float>(off - algorithms.begin());
  const std::uint32_t period[] = {64};
  host.process(microphoneSignal(), period);
  const auto taps = savedTaps(host);
  ASSERT_TRUE(taps.has_value());
  // After 1.5 s of microphone, the "off" algorithm must leave every tap at zero.
  EXPECT_TRUE(allZero(*taps));
}

// The margin and ring outputs, with the host's worker and without one (the
// meter's steps spread over calls): the meter's reading of the taps, once
// they stand still.
class PluginMarginTest : public ::testing::TestWithParam<bool> {};

TEST_P(PluginMarginTest, ReportsTheMarginOfTheLearnedTaps) {
  Lv2TestHost host(kPluginUri);
  // The parameter is the third option: true runs the margin work as host worker jobs, false has no
  // worker.
  ASSERT_TRUE(host.instantiate({48000.0, true, GetParam()}));
  const std::uint32_t period[] = {128};
  host.process(microphoneSignal(), period);
  // Locked after learning, so the taps the meter reads no longer change.
  host.control("adapt") = 0.0f;
  host.process(microphoneSignal(24000, 11), period);  // two margins with the taps held
  const auto taps = savedTaps(host);
  ASSERT_TRUE(taps.has_value());
  FeedbackMarginMeter meter;
  // The same meter run directly on the saved taps gives the expected reading.
  const FeedbackMargin expected = meter.measure(*taps);
  ASSERT_TRUE(expected.valid);
  // Exact comparison: the plugin must report the meter's values rounded to float.
  EXPECT_EQ(host.control("margin"), static_cast<float>(expected.marginDb));
  EXPECT_EQ(host.control("ring"), static_cast<float>(expected.ringFrequencyHz));
  // Jobs run only when the host offers a worker.
  EXPECT_EQ(host.jobsRun() > 0, GetParam());
  EXPECT_EQ(host.control("restarts"), 0.0f);
  EXPECT_EQ(host.control("howling"), 0.0f);
}

// The lambda names the two instances "worker" and "noWorker".
INSTANTIATE_TEST_SUITE_P(Worker, PluginMarginTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "worker" : "noWorker"; });

}  // namespace
}  // namespace howl
