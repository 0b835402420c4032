// Runs the built `howl` program on small recordings and compares its output
// with the block processor run in this process on the same samples.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/coefficient_dump.h"
#include "dsp/engine.h"
#include "dsp/denormals.h"
#include "dsp/tap_publication.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

// Defaults are 48 kHz stereo float WAV, what the command accepts; samples.size() is frames times
// channels.
struct Recording {
  int rate = 48000;
  int channels = 2;
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::vector<float> samples;  // interleaved
};

struct RunResult {
  int status = 0;
  std::string standardError;
  std::string standardOutput;
};

// Interleaved stereo test signal: noise-like left (microphone) and a loud
// tone on the right, which must never reach the output.
std::vector<float> testSignal(std::size_t frames) {
  // A linear congruential generator with a fixed seed: every call gives the same signal, so the
  // command and the in-process run see equal input. seed >> 8 keeps 24 bits, and dividing by 2^24
  // and subtracting 0.5 puts the noise in [-0.5, 0.5).
  std::vector<float> samples(frames * 2);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    // Left peaks at 0.2 * 0.5 + 0.3 = 0.4; right is a 0.9 tone.
    samples[2 * i] = 0.2f * noise +
                     0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    samples[2 * i + 1] = 0.9f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  }
  return samples;
}

class ProcessCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("howl_process_") + info->name() + "_" +
            std::to_string(std::random_device{}()));  // unique across parallel runs
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // ASSERT_NE in a void function returns at once when the file cannot be created; frames is the
  // sample count divided by the channels.
  static void writeRecording(const fs::path& path, const Recording& recording) {
    SF_INFO info{};
    info.samplerate = recording.rate;
    info.channels = recording.channels;
    info.format = recording.format;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(recording.samples.size()) / recording.channels;
    EXPECT_EQ(sf_writef_float(file, recording.samples.data(), frames), frames);
    sf_close(file);
  }

  // On failure the test is marked failed and an empty Recording with the default fields comes
  // back, so the callers' size checks fail instead of reading garbage.
  static Recording readRecording(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    Recording recording;
    if (file == nullptr) {
      ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
      return recording;
    }
    recording.rate = info.samplerate;
    recording.channels = info.channels;
    recording.format = info.format;
    recording.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, recording.samples.data(), info.frames), info.frames);
    sf_close(file);
    return recording;
  }

  // Binary, so every byte of a WAV compares exactly, header included.
  static std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Both output files are removed after reading, so filesInDir lists only the files the test and
  // the command wrote.
  RunResult runHowl(const std::string& arguments) const {
    const fs::path out = at("stdout.txt");
    const fs::path err = at("stderr.txt");
    // Appended rather than "\"" + std::string&& (GCC 12's -Wrestrict at -O3).
    const std::string command = std::string(1, '"').append(HOWL_BINARY) + "\" " + arguments +
                                " >\"" + out.string() + "\" 2>\"" + err.string() + "\"";
    RunResult result;
    result.status = std::system(command.c_str());
    result.standardOutput = readText(out);
    result.standardError = readText(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  std::set<std::string> filesInDir() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// The same run in this process: blocks of 6 frames, the last one padded with
// zeros, the first one the reset call, flush-to-zero on.
struct InProcessRun {
  // Prefilled with -1 so a sample the loop never writes shows up as a mismatch rather than as
  // silence.
  std::vector<float> output;
  TapSnapshot taps{};
};

// frames counts stereo pairs. Each pass fills one zero-initialised block, so the last block's
// missing frames stay zero, and only the real frames are copied back. For example 7 frames in
// blocks of 6 take two calls, the second with 1 real frame and 5 zeros.
InProcessRun runInProcess(const std::vector<float>& input) {
  auto engine = std::make_unique<Engine>();
  const std::size_t frames = input.size() / 2;
  InProcessRun run;
  run.output.assign(input.size(), -1.0f);

  // Held for the whole loop, so every block runs with flush-to-zero on, the mode the test expects
  // the command to use for bit-equal output.
  const ScopedFlushDenormals flushDenormals;
  for (std::size_t first = 0; first < frames; first += kFramesPerBlock) {
    std::array<StereoFrame, kFramesPerBlock> in{};
    std::array<StereoFrame, kFramesPerBlock> out{};
    for (std::size_t i = 0; i < kFramesPerBlock && first + i < frames; ++i) {
      in[i] = {input[2 * (first + i)], input[2 * (first + i) + 1]};
    }
    engine->processBlock(in.data(), out.data());
    for (std::size_t i = 0; i < kFramesPerBlock && first + i < frames; ++i) {
      run.output[2 * (first + i)] = out[i].left;
      run.output[2 * (first + i) + 1] = out[i].right;
    }
  }
  // Only the first kSnapshotTaps taps of the engine are kept, the count the taps file is compared
  // over.
  std::copy_n(engine->taps().begin(), kSnapshotTaps, run.taps.begin());
  return run;
}

// memcmp compares the bit patterns: -0.0 and 0.0 differ, and a NaN matches the same NaN, unlike
// ==.
bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

TEST_F(ProcessCommand, OutputMatchesTheBlockProcessorBitForBit) {
  // Lengths around the block size, and one spanning several read chunks with
  // a partial last block.
  for (const std::size_t frames : {0u, 4u, 6u, 7u, 48005u}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    const std::vector<float> input = testSignal(frames);
    writeRecording(at("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, input});

    const RunResult run = runHowl("process \"" + at("in.wav").string() + "\" \"" +
                                  at("out.wav").string() + "\"");
    ASSERT_EQ(run.status, 0) << run.standardError;
    // Even a successful run reports its real-time factor on standard error.
    EXPECT_NE(run.standardError.find("real-time factor"), std::string::npos)
        << run.standardError;

    const Recording output = readRecording(at("out.wav"));
    EXPECT_EQ(output.rate, 48000);
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(output.samples.size(), input.size());
    EXPECT_TRUE(bitEqual(output.samples, runInProcess(input).output));

    // The reset call plays silence; the right channel is always silent.
    for (std::size_t i = 0; i < std::min<std::size_t>(frames, 6); ++i) {
      EXPECT_EQ(output.samples[2 * i], 0.0f) << "frame " << i;
    }
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_EQ(output.samples[2 * i + 1], 0.0f) << "frame " << i;
    }
    // out.wav is replaced on each pass, and no other file may appear beside it.
    EXPECT_EQ(filesInDir(), (std::set<std::string>{"in.wav", "out.wav"}));
  }
}

// A microphone recording is mono: it is the left channel of the live input,
// the right one silent, and the output is the same stereo WAV.
TEST_F(ProcessCommand, MonoRecordingIsTheMicrophone) {
  // mono is the left channel alone; asStereo is the same left with a zero right, the input the
  // command must treat the mono file as.
  const std::vector<float> stereo = testSignal(9000);
  std::vector<float> mono(stereo.size() / 2);
  std::vector<float> asStereo(stereo.size(), 0.0f);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    mono[i] = stereo[2 * i];
    asStereo[2 * i] = stereo[2 * i];
  }
  writeRecording(at("mono.wav"), {48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, mono});
  const RunResult run = runHowl("process \"" + at("mono.wav").string() + "\" \"" +
                                at("out.wav").string() + "\"");
  ASSERT_EQ(run.status, 0) << run.standardError;
  const Recording output = readRecording(at("out.wav"));
  EXPECT_EQ(output.channels, 2);
  EXPECT_TRUE(bitEqual(output.samples, runInProcess(asStereo).output));
}

// The same input gives the same bytes, so a result can be checked by its
// hash: no chunk records when it was written.
TEST_F(ProcessCommand, SameInputGivesTheSameBytes) {
  writeRecording(at("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(4800)});
  std::string outputs[2];
  for (std::string& output : outputs) {
    const RunResult run = runHowl("process \"" + at("in.wav").string() + "\" \"" +
                                  at("out.wav").string() + "\"");
    ASSERT_EQ(run.status, 0) << run.standardError;
    // The whole file is compared, header and all, so any chunk that changes between runs would
    // show.
    output = readText(at("out.wav"));
  }
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the outputs differ";
  EXPECT_EQ(outputs[0].find("PEAK"), std::string::npos) << "a time-stamped peak chunk";
}

TEST_F(ProcessCommand, TapsFileHoldsTheFinalTapsAndOutputIsNotSilent) {
  const std::vector<float> input = testSignal(24000);
  // 16-bit PCM rounds the samples, so the reference runs on what reading the file gives back, not
  // on the float signal.
  writeRecording(at("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, input});
  const Recording asRead = readRecording(at("in.wav"));  // after 16-bit rounding

  const RunResult run =
      runHowl("process \"" + at("in.wav").string() + "\" \"" + at("out.wav").string() +
              "\" --taps \"" + at("taps.txt").string() + "\"");
  ASSERT_EQ(run.status, 0) << run.standardError;

  const InProcessRun reference = runInProcess(asRead.samples);
  EXPECT_TRUE(bitEqual(readRecording(at("out.wav")).samples, reference.output));
  // At least one nonzero tap, so equal taps files show that learning was written out, not just
  // zeros.
  EXPECT_TRUE(std::any_of(reference.taps.begin(), reference.taps.end(),
                          [](float t) { return t != 0.0f; }));

  std::string expected;
  for (std::size_t k = 0; k < reference.taps.size(); ++k) {
    // The expected file is each snapshot tap in formatCoefficientLine's format, index by index.
    expected += formatCoefficientLine(k, reference.taps[k]);
  }
  EXPECT_EQ(readText(at("taps.txt")), expected);
}

// Long digital silence before the sound, or a glitch far beyond full scale:
// the output stays finite, and the restarts the runner reports are those of
// the block processor run in this process.
TEST_F(ProcessCommand, ReportsRestartsAndNeverWritesNonFiniteSamples) {
  struct Case {
    const char* name;
    std::size_t silentFrames;  // digital silence before the test signal
    float glitch;              // one left sample of this value, 0 for none
    const char* report;
  };
  const Case cases[] = {
      {"ordinary", 0, 0.0f, "0 restarts of the signal path"},
      {"ten seconds of silence first", 480000, 0.0f, "0 restarts of the signal path"},
      {"a glitch of 1e5", 0, 1e5f, "1 restart of the signal path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Silence first, then 96000 frames of signal (2 s at 48 kHz). The glitch replaces the left
    // sample 48000 frames into the signal, 1 s after it starts.
    std::vector<float> input(2 * c.silentFrames, 0.0f);
    const std::vector<float> signal = testSignal(96000);
    input.insert(input.end(), signal.begin(), signal.end());
    if (c.glitch != 0.0f) input[2 * (c.silentFrames + 48000)] = c.glitch;
    writeRecording(at("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, input});

    const RunResult run = runHowl("process \"" + at("in.wav").string() + "\" \"" +
                                  at("out.wav").string() + "\"");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(run.standardError.find(c.report), std::string::npos) << run.standardError;
    const Recording output = readRecording(at("out.wav"));
    EXPECT_TRUE(std::all_of(output.samples.begin(), output.samples.end(),
                            [](float v) { return std::isfinite(v); }));
    EXPECT_TRUE(bitEqual(output.samples, runInProcess(input).output));
  }
}

TEST_F(ProcessCommand, BadInputFailsWithOneLineAndLeavesNoOutput) {
  const std::vector<float> stereo = testSignal(600);
  // 1800 samples are 600 frames of 3 channels.
  const std::vector<float> three(1800, 0.1f);
  fs::create_directory(at("folder.wav"));
  { std::ofstream(at("text.wav")) << "this is not audio\n"; }
  writeRecording(at("cd.wav"), {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereo});
  writeRecording(at("three.wav"), {48000, 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, three});
  writeRecording(at("aiff.aiff"), {48000, 2, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, stereo});
  writeRecording(at("good.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo});
  // Every failed case must leave exactly these files: no output and no partial file.
  const std::set<std::string> before = filesInDir();

  // Appended rather than "\"" + std::string&& (GCC 12's -Wrestrict at -O3).
  const std::string out = std::string(1, '"').append(at("out.wav").string()).append(1, '"');
  // The opening quote and the directory; each case appends the file name and its closing quote.
  const std::string in = std::string(1, '"').append(dir_.string()).append(1, '/');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"process " + in + "missing.wav\" " + out, "missing.wav"},
      {"process " + in + "folder.wav\" " + out, "directory"},
      {"process " + in + "text.wav\" " + out, "text.wav"},
      {"process " + in + "cd.wav\" " + out, "44100 Hz"},
      {"process " + in + "three.wav\" " + out,
       "has 3 channels; howl process reads 1 (the microphone) or 2 (left = microphone)"},
      {"process " + in + "good.wav\" \"\"", "no output file given"},
      {"process \"\" " + out, "no input file given"},
      {"process " + in + "good.wav\" " + out + " --taps \"\"", "--taps: no taps file given"},
      {"process " + in + "aiff.aiff\" " + out, "not a WAV"},
      {"process " + in + "good.wav\" " + out + " --adaptation PEM",
       "--adaptation: \"PEM\" is not nlms or pem"},
      {"process " + in + "good.wav\" " + in + "no/such/dir/out.wav\"", "no/such/dir/out.wav"},
      {"process " + in + "good.wav\" " + out + " --taps " + in + "no/dir/taps.txt\"",
       "no/dir/taps.txt"},
  };
  for (const auto& [arguments, problem] : cases) {
    SCOPED_TRACE(arguments);
    const RunResult run = runHowl(arguments);
    EXPECT_NE(run.status, 0);
    // Exactly one newline: a one-line message.
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
        << run.standardError;
    // rfind from position 0 only matches at the start, so this checks the message begins with the
    // prefix.
    EXPECT_EQ(run.standardError.rfind("howl process: ", 0), 0u) << run.standardError;
    EXPECT_NE(run.standardError.find(problem), std::string::npos) << run.standardError;
    EXPECT_EQ(filesInDir(), before);
  }
}

TEST_F(ProcessCommand, FailedRunKeepsAnExistingOutputUntouched) {
  writeRecording(at("three.wav"), {48000, 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                   std::vector<float>(60, 0.1f)});
  { std::ofstream(at("out.wav"), std::ios::binary) << "previous result"; }
  const RunResult run = runHowl("process \"" + at("three.wav").string() + "\" \"" +
                                at("out.wav").string() + "\"");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(readText(at("out.wav")), "previous result");
}

#ifndef _WIN32
TEST_F(ProcessCommand, WriteFailureMidwayLeavesNoOutput) {
  // A file size limit far below the output's size makes a write fail after
  // the first chunks; SIGXFSZ is ignored so that the write reports the error.
  writeRecording(at("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                testSignal(48000)});
  // exec replaces the shell with howl, so the status system returns is howl's own.
  const std::string command = "sh -c 'trap \"\" XFSZ; ulimit -f 128; exec \"" +
                              std::string(HOWL_BINARY) + "\" process \"" +
                              at("in.wav").string() + "\" \"" + at("out.wav").string() +
                              "\"' 2>\"" + at("stderr.txt").string() + "\"";
  const int status = std::system(command.c_str());
  const std::string standardError = readText(at("stderr.txt"));
  // stderr.txt is removed so the directory check sees only the command's files.
  fs::remove(at("stderr.txt"));
  EXPECT_NE(status, 0);
  EXPECT_NE(standardError.find("cannot write output"), std::string::npos) << standardError;
  EXPECT_EQ(std::count(standardError.begin(), standardError.end(), '\n'), 1)
      << standardError;
  // Neither out.wav nor any partial file may remain after the failed write.
  EXPECT_EQ(filesInDir(), std::set<std::string>{"in.wav"});
}
#endif

TEST_F(ProcessCommand, HelpDescribesTheArguments) {
  // Help goes to standard output and ends with status 0, unlike the errors above.
  const RunResult run = runHowl("process --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.standardOutput.find("INPUT"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("OUTPUT"), std::string::npos);
  EXPECT_NE(run.standardOutput.find("--taps"), std::string::npos);
}

}  // namespace
}  // namespace howl
