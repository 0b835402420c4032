// `howl` against the faults a real desktop has with files: outputs that name
// the input or each other, links, device nodes, FIFOs, missing folders, a
// full disk, stop signals in the middle of a run, a cut-short recording,
// and words it does not know. Each case checks the exit, the message, and
// that no file was lost, truncated or left behind.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fault_files.h"
#include "tests/support/shell_commands.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Ending;
using testing::ScratchFolder;
using testing::exitCode;
using testing::killedBy;
using testing::readBytes;
using testing::writeBytes;
using std::chrono::seconds;

void writeWav(const fs::path& path, std::size_t frames) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<short> samples(4800 * 2);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t now = std::min<std::size_t>(4800, frames - done);
    for (std::size_t i = 0; i < now; ++i) {
      samples[2 * i] = static_cast<short>(8000.0 * std::sin(0.03 * static_cast<double>(done + i)));
      samples[2 * i + 1] = 0;
    }
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(now));
    done += now;
  }
  sf_close(file);
}

// Frames of a readable WAV file, -1 when it is not one.
long long wavFrames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return -1;
  sf_close(file);
  return info.frames;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A scratch folder holding the files of a case; `howl` runs in it, its
// stdout and stderr go beside it.
class HowlFileFaults : public ::testing::Test {
 protected:
  struct Run {
    Ending ending;
    std::string standardOutput;
    std::string standardError;
  };

  void SetUp() override {
    writeWav(folder / "keep.wav", 4800);
    keepBytes = readBytes(folder / "keep.wav");
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{HOWL_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, folder.path(), logs());
  }

  Run run(const std::vector<std::string>& arguments) const {
    auto child = start(arguments);
    Run result;
    result.ending = child->waitForEnding(seconds(120));
    result.standardOutput = child->standardOutput();
    result.standardError = child->standardError();
    child->removeOutputFiles();
    return result;
  }

  // The same contents under the same names, links and special files kept.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const auto status = fs::symlink_status(entry.path());
      const std::string name = entry.path().filename().string();
      if (fs::is_symlink(status)) {
        files[name] = "link to " + fs::read_symlink(entry.path()).string();
      } else if (fs::is_regular_file(status)) {
        files[name] = readBytes(entry.path());
      } else {
        files[name] = "special " + std::to_string(static_cast<int>(status.type()));
      }
    }
    return files;
  }

  fs::path logs() const { return folder.path().string() + "-log"; }

  ScratchFolder folder{"howl_file_faults"};
  std::string keepBytes;
};

// Commands that must not do their work: outputs or taps that name the
// input or each other are refused with exit code 2; outputs that cannot be
// made fail with exit code 1, found before the work starts. Either way one
// line, and every file stays as it was with nothing left beside it.
struct NotRunCase {
  const char* name;
  std::function<void(const ScratchFolder&)> prepare;
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;
};

void PrintTo(const NotRunCase& c, std::ostream* out) { *out << c.name; }

class CommandNotRun : public HowlFileFaults, public ::testing::WithParamInterface<NotRunCase> {};

TEST_P(CommandNotRun, SaysWhyInOneLineAndTouchesNothing) {
  const NotRunCase& c = GetParam();
  c.prepare(folder);
  const auto before = snapshot();
  const Run result = run(c.arguments);
  EXPECT_EQ(result.ending, exitCode(c.exitCode)) << result.standardError;
  EXPECT_EQ(lineCount(result.standardError), 1u) << result.standardError;
  EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardError.find("blocks"), std::string::npos) << "the run took place";
  EXPECT_EQ(snapshot(), before);
}

void nothingMore(const ScratchFolder&) {}
void previousOutput(const ScratchFolder& f) { writeBytes(f / "o.wav", "previous output"); }
void tapsFile(const ScratchFolder& f) {
  std::string text;
  // Appended piece by piece: " " + std::string&& trips GCC 12's -Wrestrict at -O3.
  for (int k = 0; k < 2048; ++k) text.append(" ").append(std::to_string(k)).append("  0\r\n");
  writeBytes(f / "t.txt", text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandNotRun,
    ::testing::Values(
        NotRunCase{"OutputIsTheInput", nothingMore, {"process", "keep.wav", "keep.wav"}, 2,
                   "output \"keep.wav\" is the input"},
        NotRunCase{"OutputIsTheInputSpelledOtherwise", nothingMore,
                   {"process", "keep.wav", "./sub/../keep.wav"}, 2, "is the input"},
        NotRunCase{"OutputIsAHardLinkToTheInput",
                   [](const ScratchFolder& f) { fs::create_hard_link(f / "keep.wav", f / "h.wav"); },
                   {"process", "keep.wav", "h.wav"}, 2, "is the input"},
        NotRunCase{"OutputIsASymlinkToTheInput",
                   [](const ScratchFolder& f) { fs::create_symlink("keep.wav", f / "s.wav"); },
                   {"process", "keep.wav", "s.wav"}, 2, "is the input"},
        NotRunCase{"TapsIsTheInput", nothingMore,
                   {"process", "keep.wav", "o.wav", "--taps", "keep.wav"}, 2,
                   "taps file \"keep.wav\" is the input"},
        NotRunCase{"TapsIsTheOutput", previousOutput,
                   {"process", "keep.wav", "o.wav", "--taps", "o.wav"}, 2,
                   "taps file \"o.wav\" is the output"},
        NotRunCase{"TapsIsALinkToTheOutputNotYetWritten",
                   [](const ScratchFolder& f) { fs::create_symlink("new.wav", f / "l.txt"); },
                   {"process", "keep.wav", "new.wav", "--taps", "l.txt"}, 2, "is the output"},
        NotRunCase{"PictureIsItsTapsFile", tapsFile, {"picture", "t.txt", "t.txt"}, 2,
                   "is the taps file"},
        NotRunCase{"PictureIsALinkToItsTapsFile",
                   [](const ScratchFolder& f) {
                     tapsFile(f);
                     fs::create_symlink("t.txt", f / "p.png");
                   },
                   {"picture", "t.txt", "p.png"}, 2, "is the taps file"},
        NotRunCase{"TapsInAMissingFolder", previousOutput,
                   {"process", "keep.wav", "o.wav", "--taps", "no/dir/t.txt"}, 1,
                   "cannot create taps file \"no/dir/t.txt\": No such file or directory"},
        NotRunCase{"OutputInAMissingFolder", nothingMore, {"process", "keep.wav", "no/o.wav"}, 1,
                   "cannot create output \"no/o.wav\": No such file or directory"},
        NotRunCase{"OutputIsAFolder",
                   [](const ScratchFolder& f) { fs::create_directory(f / "o.wav"); },
                   {"process", "keep.wav", "o.wav"}, 1, "Is a directory"},
        NotRunCase{"PictureInAMissingFolder", tapsFile, {"picture", "t.txt", "no/p.png"}, 1,
                   "cannot create no/p.png: No such file or directory"},
        // The run takes place, but no output is committed before all are written.
        NotRunCase{"TapsOnAFullDevice", previousOutput,
                   {"process", "keep.wav", "o.wav", "--taps", "/dev/full"}, 1,
                   "cannot write taps file \"/dev/full\": No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outputs that are links, devices, or names a naive temporary would take.
struct TargetCase {
  const char* name;
  // Prepares the folder; returns why the case cannot run here, or "".
  std::function<std::string(const ScratchFolder&)> prepare;
  std::vector<std::string> arguments;
  const char* wavAt;       // a complete output WAV must be here ("" for none)
  const char* tapsAt;      // a complete taps file must be here ("" for none)
  std::map<std::string, fs::file_type> kindsAfter;  // names not followed
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class OutputTarget : public HowlFileFaults, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(OutputTarget, IsWrittenAsItsKindWantsAndNothingIsLeftBeside) {
  const TargetCase& c = GetParam();
  const std::string skip = c.prepare(folder);
  if (!skip.empty()) {
    GTEST_SKIP() << skip;
  }
  const Run result = run(c.arguments);
  ASSERT_EQ(result.ending, exitCode(0)) << result.standardError;
  if (*c.wavAt != '\0') {
    EXPECT_EQ(wavFrames(folder / c.wavAt), 4800);
  }
  if (*c.tapsAt != '\0') {
    EXPECT_EQ(lineCount(readBytes(folder / c.tapsAt)), 2048u);
  }
  std::map<std::string, fs::file_type> kinds;
  for (const auto& name : folder.names()) kinds[name] = fs::symlink_status(folder / name).type();
  EXPECT_EQ(kinds, c.kindsAfter);
  // Whatever the input's name, it is only read.
  for (const auto& name : folder.names()) {
    if (name == "keep.wav" || name == "rec.wav.part") {
      EXPECT_EQ(readBytes(folder / name), keepBytes) << name;
    }
  }
}

constexpr auto kRegular = fs::file_type::regular;
constexpr auto kLink = fs::file_type::symlink;
constexpr auto kDevice = fs::file_type::character;

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputTarget,
    ::testing::Values(
        TargetCase{"InputNamedLikeAPartialOutput",
                   [](const ScratchFolder& f) {
                     fs::rename(f / "keep.wav", f / "rec.wav.part");
                     return std::string();
                   },
                   {"process", "rec.wav.part", "rec.wav"}, "rec.wav", "",
                   {{"rec.wav", kRegular}, {"rec.wav.part", kRegular}}},
        TargetCase{"SymlinkedOutputAndTaps",
                   [](const ScratchFolder& f) {
                     writeBytes(f / "real.wav", "previous");
                     fs::create_symlink("real.wav", f / "o.wav");
                     fs::create_symlink("real.txt", f / "t.txt");
                     return std::string();
                   },
                   {"process", "keep.wav", "o.wav", "--taps", "t.txt"}, "real.wav", "real.txt",
                   {{"keep.wav", kRegular}, {"o.wav", kLink}, {"real.txt", kRegular},
                    {"real.wav", kRegular}, {"t.txt", kLink}}},
        TargetCase{"DeviceAsOutputAndTaps",
                   [](const ScratchFolder& f) {
                     std::string reason = testing::makeNullDevice(f / "null");
                     if (reason.empty()) reason = testing::makeNullDevice(f / "null2");
                     return reason;
                   },
                   {"process", "keep.wav", "null", "--taps", "null2"}, "", "",
                   {{"keep.wav", kRegular}, {"null", kDevice}, {"null2", kDevice}}},
        TargetCase{"DeviceAsPicture",
                   [](const ScratchFolder& f) {
                     tapsFile(f);
                     return testing::makeNullDevice(f / "null");
                   },
                   {"picture", "t.txt", "null"}, "", "",
                   {{"keep.wav", kRegular}, {"null", kDevice}, {"t.txt", kRegular}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up during the run: the previous output and taps stay
// as they were, no temporary is left.
TEST_F(HowlFileFaults, FullDiskKeepsThePreviousOutputs) {
  testing::SmallTmpfs disk(folder / "disk", 256 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.reason();
  }
  writeBytes(folder / "disk" / "o.wav", std::string(60000, 'o'));
  writeBytes(folder / "disk" / "t.txt", std::string(50000, 't'));
  disk.fillLeaving(40 * 1024);
  writeWav(folder / "long.wav", 48000);  // 384 kB of float output
  const std::string filler = readBytes(folder / "disk" / "filler");

  const Run result = run({"process", "long.wav", "disk/o.wav", "--taps", "disk/t.txt"});
  EXPECT_EQ(result.ending, exitCode(1)) << result.standardError;
  EXPECT_EQ(lineCount(result.standardError), 1u) << result.standardError;
  EXPECT_NE(result.standardError.find("cannot write output \"disk/o.wav\""), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("No space left on device"), std::string::npos)
      << result.standardError;
  EXPECT_EQ(readBytes(folder / "disk" / "o.wav"), std::string(60000, 'o'));
  EXPECT_EQ(readBytes(folder / "disk" / "t.txt"), std::string(50000, 't'));
  EXPECT_EQ(ScratchFolder::namesIn(folder / "disk"),
            (std::set<std::string>{"filler", "o.wav", "t.txt"}));
}

// The size of the largest file the process `pid` holds open in `folder`
// that has no name there (an unnamed temporary), or 0.
std::uintmax_t unnamedFileSize(pid_t pid, const fs::path& folder) {
  std::uintmax_t largest = 0;
  std::error_code error;
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind(folder.string() + "/", 0) != 0 ||
        target.find("(deleted)") == std::string::npos) {
      continue;
    }
    const std::uintmax_t size = fs::file_size(entry.path(), error);
    if (!error) largest = std::max(largest, size);
  }
  return largest;
}

// A stop signal in the middle of a long run: the process ends by the
// signal, says so, and leaves the previous output as it was with no
// temporary beside it. SIGKILL gives the process no say: the output's
// temporary has no name, so it goes with the process.
struct StopCase {
  int signal;
  const char* message;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << strsignal(c.signal); }

class StopSignalDuringProcess : public HowlFileFaults,
                                public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignalDuringProcess, RemovesTheUnfinishedOutputs) {
  writeWav(folder / "long.wav", 48000 * 120);
  writeBytes(folder / "o.wav", "previous output");
  const auto before = snapshot();
  auto child = start({"process", "long.wav", "o.wav", "--taps", "t.txt"});
  // Wait until the output's temporary has data: the run is under way.
  const bool underWay = testing::waitUntil(
      [&] { return !child->running() || unnamedFileSize(child->pid(), folder.path()) > 100000; },
      seconds(60), std::chrono::milliseconds(5));
  ASSERT_TRUE(underWay && child->running())
      << "the output's temporary never grew; " << child->standardError();
  child->signal(GetParam().signal);
  EXPECT_EQ(child->waitForEnding(seconds(10)), killedBy(GetParam().signal))
      << child->standardError();
  EXPECT_EQ(child->standardError(), GetParam().message);
  child->removeOutputFiles();
  EXPECT_EQ(snapshot(), before);
}

constexpr const char* kStopped = "howl: stopped; unfinished output files removed\n";

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalDuringProcess,
                         ::testing::Values(StopCase{SIGINT, kStopped}, StopCase{SIGTERM, kStopped},
                                           StopCase{SIGHUP, kStopped}, StopCase{SIGKILL, ""}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal));
                         });

// An output that is another user's symbolic link in a shared sticky folder
// (/tmp): the link could lead anywhere its owner chose, so it is refused
// and the file it leads to is kept.
TEST_F(HowlFileFaults, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  writeBytes(folder / "secret", "root's own");
  fs::permissions(folder / "secret", fs::perms(0600));
  fs::create_symlink("../secret", shared / "o.wav");
  if (lchown((shared / "o.wav").c_str(), 65534, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "needs root to give the link another owner";
  }
  fs::permissions(shared, fs::perms(01777));
  const Run result = run({"process", "keep.wav", "shared/o.wav"});
  EXPECT_EQ(result.ending, exitCode(1)) << result.standardError;
  EXPECT_EQ(result.standardError,
            "howl process: cannot create output \"shared/o.wav\": it is a symbolic link of "
            "another user in a shared folder such as /tmp; not followed\n");
  EXPECT_EQ(readBytes(folder / "secret"), "root's own");
  EXPECT_EQ(ScratchFolder::namesIn(shared), std::set<std::string>{"o.wav"});
}

// A full disk while `howl simulate` writes its outputs: the message names
// the file the user gave, never a temporary; the previous file is kept.
class FullDiskDuringSimulate : public HowlFileFaults,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(FullDiskDuringSimulate, NamesTheOutputTheUserGave) {
  testing::SmallTmpfs disk(folder / "disk", 64 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.reason();
  }
  const std::string option = GetParam();
  const std::string target = "disk/out." + option.substr(2);
  writeBytes(folder / target, "previous");
  disk.fillLeaving(0);
  const Run result = run({"simulate", "--seconds", "2", option, target});
  EXPECT_EQ(result.ending, exitCode(1)) << result.standardError;
  EXPECT_EQ(lineCount(result.standardError), 1u) << result.standardError;
  EXPECT_NE(result.standardError.find(option + " \"" + target + "\""), std::string::npos)
      << result.standardError;
  for (const char* temporary : {".tmp", "/proc/"}) {
    EXPECT_EQ(result.standardError.find(temporary), std::string::npos) << result.standardError;
  }
  EXPECT_EQ(readBytes(folder / target), "previous");
  EXPECT_EQ(ScratchFolder::namesIn(folder / "disk"),
            (std::set<std::string>{"filler", "out." + option.substr(2)}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullDiskDuringSimulate,
                         ::testing::Values("--csv", "--json", "--record"),
                         [](const auto& info) { return std::string(info.param + 2); });

// A header that promises more frames than the file holds: the frames there
// are processed, and a warning gives both counts.
TEST_F(HowlFileFaults, CutShortRecordingIsProcessedWithAWarning) {
  writeWav(folder / "full.wav", 48000);
  const std::string bytes = readBytes(folder / "full.wav");
  // 16-bit stereo: 4 bytes a frame after the 44-byte header.
  writeBytes(folder / "cut.wav", bytes.substr(0, 44 + 4 * 30000));
  const Run result = run({"process", "cut.wav", "o.wav"});
  EXPECT_EQ(result.ending, exitCode(0)) << result.standardError;
  EXPECT_NE(result.standardError.find(
                "howl process: warning: input \"cut.wav\" is cut short: its header promises "
                "48000 frames, the file holds 30000"),
            std::string::npos)
      << result.standardError;
  EXPECT_EQ(wavFrames(folder / "o.wav"), 30000);

  const Run whole = run({"process", "full.wav", "o.wav"});
  EXPECT_EQ(whole.ending, exitCode(0));
  EXPECT_EQ(whole.standardError.find("warning"), std::string::npos) << whole.standardError;
}

// Words on the command line: each a clear answer.
TEST_F(HowlFileFaults, UnknownSubcommandAndVersion) {
  const struct {
    std::vector<std::string> arguments;
    Ending ending;
    const char* standardOutput;
    const char* errorPart;
  } cases[] = {
      {{"bogus"}, exitCode(2), "",
       "howl: unknown subcommand \"bogus\"; the subcommands are process, picture, devices"},
      {{"bogus", "in.wav"}, exitCode(2), "", "unknown subcommand \"bogus\""},
      {{"--version"}, exitCode(0), "howl " HOWL_VERSION "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Run result = run(c.arguments);
    EXPECT_EQ(result.ending, c.ending);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_NE(result.standardError.find(c.errorPart), std::string::npos) << result.standardError;
    EXPECT_LE(lineCount(result.standardError), 1u) << result.standardError;
  }
}

// Command lines the parser cannot take: an unknown option, an argument
// given twice, a missing one. One line naming the command and exit code 2,
// as for any other bad input.
TEST_F(HowlFileFaults, CommandLinesThatCannotBeParsedAreOneLineAndExitCode2) {
  const struct {
    std::vector<std::string> arguments;
    const char* standardError;
  } cases[] = {
      {{"process", "keep.wav", "o.wav", "--bogus"},
       "howl process: The following argument was not expected: --bogus (howl process --help)\n"},
      {{"process", "keep.wav", "o.wav", "again.wav"},
       "howl process: The following argument was not expected: again.wav (howl process "
       "--help)\n"},
      {{"process", "keep.wav"}, "howl process: OUTPUT is required (howl process --help)\n"},
      {{"process", "keep.wav", "o.wav", "--taps"},
       "howl process: --taps: 1 required TEXT missing (howl process --help)\n"},
      {{"simulate", "--gain", "3", "--gain", "4"},
       "howl simulate: --gain: At Most 1 required but received 2 (howl simulate --help)\n"},
      {{"picture", "t.txt"}, "howl picture: PICTURE is required (howl picture --help)\n"},
      {{"room", "--listen=maybe"},
       "howl room: Could not convert: --listen = maybe (howl room --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const auto before = snapshot();
    const Run result = run(c.arguments);
    EXPECT_EQ(result.ending, exitCode(2)) << result.standardError;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace howl
