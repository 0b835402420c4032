// `howl room`: the simulated room of `howl simulate` around the running live
// program, in real time on the JACK server. The room's client takes the
// place of microphone and loudspeaker:
//   program's microphone input = source + g * (response * program's loudspeaker output),
// with g in dB relative to the room's maximum stable gain without
// cancellation, raised along a fader ramp if asked. A status line a second
// on stderr; it ends when the program's ports disappear, on ctrl-c or
// SIGTERM, or when the server ends.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio_client_name.h"
#include "app/coefficient_dump.h"
#include "app/stop_request.h"
#include "dsp/block_processor.h"
#include "room/feedback_path.h"
#include "room/live_room.h"
#include "room/partitioned_convolver.h"
#include "room/simulation.h"
#include "room/sources.h"
#include "room/wav_channel.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/jack_room_client.h"
#include "tools/output_files.h"
#include "tools/room_options.h"

namespace howl {
namespace {

struct RoomCommandOptions {
  RoomOptions room;
  SourceOptions source;
  std::string gain = "6";
  std::string ramp = "0";
  std::string wait = "0";
  std::string truePath;
  std::string truePathBeforeMove;
  MoveOptions move;
  bool listen = false;
};

// A built-in source is generated for this long and repeated: the same
// samples as a simulated run of the default 20 s with the same seed.
constexpr double kBuiltInSourceSeconds = 20.0;
// A WAV source plays whole, up to this long, and repeats.
constexpr double kMaxSourceSeconds = 600.0;
// What PortAudio adds to the server's period in the program's loop: it
// adapts each period to 6-frame blocks with one block of buffering (at 48
// frames a period the loop measures 54 frames).
constexpr std::size_t kStreamAdaptationFrames = kFramesPerBlock;

// A bounded non-negative number of seconds from an option.
double seconds(const std::string& text, const std::string& what, double most) {
  const double value = parseNumber(text, what);
  if (value < 0.0 || value > most) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", most);
    throw usageError(what + ": " + text + " must lie between 0 and " + limit + " seconds");
  }
  return value;
}

std::size_t sourceFrames(const std::string& source) {
  double length = kBuiltInSourceSeconds;
  if (!isBuiltInSource(source)) {
    const WavChannel head = readFirstChannel(source, "source \"" + source + "\"", 1, false);
    length = static_cast<double>(head.fileFrames) / kRoomRate;
  }
  // makeSource refuses what is too short, with its own words.
  length = std::clamp(length, 1.0 / 8000.0, kMaxSourceSeconds);
  return static_cast<std::size_t>(std::llround(length * 8000.0)) * kFramesPerBlock;
}

std::string dbText(double db) {
  if (std::isinf(db)) return db < 0 ? " -inf" : " +inf";
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f", db);
  return text;
}

void printSecond(const LiveSecond& s, std::uint64_t xruns) {
  std::fprintf(stderr, "howl room: %4llu s  gain %+5.1f dB  loudspeaker %s dBFS  source %s dBFS%s",
               static_cast<unsigned long long>(s.second), s.gainDb, dbText(s.speakerDbfs).c_str(),
               dbText(s.sourceDbfs).c_str(), s.howling ? "  howling" : "");
  if (xruns > 0) {
    std::fprintf(stderr, "  (JACK xruns so far: %llu)", static_cast<unsigned long long>(xruns));
  }
  std::fputc('\n', stderr);
}

// The feedback path the canceller should find, g h, in the out.txt format.
std::string truePathText(const FeedbackPath& path, double gain) {
  std::array<float, kSnapshotTaps> taps{};
  const auto response = path.response();
  for (std::size_t k = 0; k < taps.size() && k < response.size(); ++k) {
    taps[k] = static_cast<float>(gain * response[k]);
  }
  return formatCoefficientDump(taps);
}

// What the command line asks for, checked before the server is asked.
struct RoomRequest {
  double gainDb = 0.0;
  double rampSeconds = 0.0;
  double waitSeconds = 0.0;
  SourceSettings source;
  RoomChoice room;
  bool latencyGiven = false;
  std::optional<RoomChoice> movedRoom;  // --move-mic
  double moveSeconds = 0.0;
};

RoomRequest readRequest(const RoomCommandOptions& options) {
  RoomRequest request;
  request.gainDb = parseRelativeGain(options.gain);
  request.rampSeconds = seconds(options.ramp, "--ramp", 3600.0);
  request.waitSeconds = seconds(options.wait, "--wait", 3600.0);
  request.source = resolveSource(options.source);
  request.room = resolveRoom(options.room);
  request.latencyGiven = !options.room.latency.empty();
  if (options.move.microphone.empty() != options.move.at.empty()) {
    throw usageError("--move-mic and --move-at go together");
  }
  if (!options.move.microphone.empty()) {
    request.moveSeconds = seconds(options.move.at, "--move-at", 3600.0);
    request.movedRoom = movedRoom(options.room, request.room, options.move.microphone);
  } else if (!options.truePathBeforeMove.empty()) {
    throw usageError("--true-path-before-move: the microphone does not move (give --move-mic "
                     "and --move-at)");
  }
  return request;
}

// The server's graph already closes the loop with a delay: one period (the
// cycle through two clients is cut once) plus the program's adaptation.
// The room adds whatever more the round trip asks for; returns the graph's
// share.
std::size_t fitRoundTrip(const JackRoomClient& client, RoomRequest& request) {
  if (client.sampleRate() != kRoomRate) {
    throw failure("the JACK server runs at " + std::to_string(client.sampleRate()) +
                  " Hz; the room and the program need 48000 Hz");
  }
  const std::size_t graphFrames = client.periodFrames() + kStreamAdaptationFrames;
  if (!request.latencyGiven) {
    request.room.latencyFrames = graphFrames;
  } else if (request.room.latencyFrames < graphFrames) {
    throw usageError("--latency: the JACK loop alone takes " + std::to_string(graphFrames) +
                     " frames (a period of " + std::to_string(client.periodFrames()) +
                     " plus one block of 6); ask for that or more");
  }
  return graphFrames;
}

// Looks for the live program's ports, as long as asked; false when it did
// not appear (or a stop was asked for first).
bool findProgram(JackRoomClient& client, double waitSeconds, ProgramPorts& program) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::llround(waitSeconds * 1000.0));
  bool found = client.findProgram(kAudioClientName, program);
  if (!found && waitSeconds > 0.0) {
    std::fprintf(stderr, "howl room: waiting up to %g s for %s on the JACK server\n",
                 waitSeconds, kAudioClientName);
  }
  while (!found && std::chrono::steady_clock::now() < deadline && !stopRequested() &&
         !client.serverGone()) {
    sleepUnlessStopRequested(std::chrono::milliseconds(50));
    found = client.findProgram(kAudioClientName, program);
  }
  return found;
}

void announceRoom(const RoomRequest& request, const FeedbackPath& path, double targetGain,
                  std::uint32_t periodFrames) {
  std::fprintf(stderr, "howl room: %s; round trip %zu frames (JACK period %u + 6)\n",
               request.room.description.c_str(), request.room.latencyFrames, periodFrames);
  std::fprintf(stderr,
               "howl room: maximum stable gain without cancellation %.2f dB room gain; playing "
               "at %+.1f dB (room gain %.2f dB)",
               path.analyticMsgDb(), request.gainDb, 20.0 * std::log10(targetGain));
  if (request.rampSeconds > 0.0) {
    std::fprintf(stderr, ", raised from %+.1f dB over %g s", request.gainDb - kRampDepthDb,
                 request.rampSeconds);
  }
  std::fprintf(stderr, "; source %s at %.1f dBFS\n", request.source.name.c_str(),
               request.source.levelDbfs);
  if (request.movedRoom) {
    const RoomPoint& m = request.movedRoom->shoebox.microphone;
    std::fprintf(stderr, "howl room: the microphone moves to %g,%g,%g m at %g s\n", m.x, m.y,
                 m.z, request.moveSeconds);
  }
}

void connectRoom(JackRoomClient& client, const ProgramPorts& program, bool listen) {
  client.connectLoop(program);
  std::fprintf(stderr, "howl room: %s:mic -> %s, %s -> %s:speaker; ctrl-c ends\n",
               client.name().c_str(), program.microphone.c_str(), program.speaker.c_str(),
               client.name().c_str());
  if (!listen) return;
  const std::string playback = client.firstPlaybackPort();
  if (playback.empty()) {
    std::fprintf(stderr, "howl room: --listen: the JACK server has no playback port\n");
  } else {
    client.connectListener(playback);
    std::fprintf(stderr, "howl room: the room's microphone plays on %s\n", playback.c_str());
  }
}

// How the room's run went, second by second.
struct RoomRun {
  std::uint64_t seconds = 0;
  std::uint64_t howlingInRamp = 0;
  std::uint64_t howlingAfter = 0;
  std::string ending = "stopped";
  int exitCode = 0;
};

// Shows each second as it comes until a stop, the server's end or the
// program's end; then lets go of the program's ports.
RoomRun playUntilEnd(JackRoomClient& client, LiveRoom& liveRoom, const ProgramPorts& program,
                     double rampSeconds) {
  RoomRun run;
  const auto drain = [&] {
    LiveSecond second;
    while (liveRoom.nextSecond(second)) {
      run.seconds = second.second;
      const bool inRamp = static_cast<double>(second.second) <= rampSeconds;
      if (second.howling) ++(inRamp ? run.howlingInRamp : run.howlingAfter);
      printSecond(second, client.figures().xruns);
    }
  };
  for (;;) {
    sleepUnlessStopRequested(std::chrono::milliseconds(50));
    drain();
    if (stopRequested()) break;
    if (client.serverGone()) {
      run.ending = "the JACK server has ended";
      run.exitCode = kExitFailure;
      break;
    }
    if (!client.portExists(program.speaker)) {
      run.ending = std::string(kAudioClientName) + " has ended";
      break;
    }
    client.holdInput();
  }
  client.disconnect();
  drain();
  return run;
}

void printSummary(const RoomRun& run, const JackRoomClient& client, const LiveRoom& liveRoom,
                  double rampSeconds) {
  const CallbackFigures figures = client.figures();
  const auto afterRamp = run.seconds > static_cast<std::uint64_t>(rampSeconds)
                             ? run.seconds - static_cast<std::uint64_t>(std::floor(rampSeconds))
                             : 0;
  std::fprintf(stderr, "howl room: %s after %llu s\n", run.ending.c_str(),
               static_cast<unsigned long long>(run.seconds));
  std::fprintf(stderr, "howl room: howling %llu of %llu s after the ramp",
               static_cast<unsigned long long>(run.howlingAfter),
               static_cast<unsigned long long>(afterRamp));
  if (rampSeconds > 0.0) {
    std::fprintf(stderr, " (%llu s during it)",
                 static_cast<unsigned long long>(run.howlingInRamp));
  }
  std::fprintf(stderr, "\nhowl room: JACK xruns %llu; room callback mean %.1f us, longest %llu us, "
               "of a %.0f us period\n",
               static_cast<unsigned long long>(figures.xruns), figures.meanMicroseconds,
               static_cast<unsigned long long>(figures.longestMicroseconds),
               1e6 * client.periodFrames() / kRoomRate);
  if (liveRoom.droppedSeconds() > 0) {
    std::fprintf(stderr, "howl room: %llu status seconds were not shown in time\n",
                 static_cast<unsigned long long>(liveRoom.droppedSeconds()));
  }
}

int runRoom(const RoomCommandOptions& options) {
  // Settings first: every bad value is refused before the server is asked.
  RoomRequest request = readRequest(options);
  std::vector<float> source = makeSource(request.source, sourceFrames(request.source.name));
  OutputFiles outputs;
  addRoomInputs(outputs, request.source, options.room);
  const std::string truePathFile =
      options.truePath.empty() ? std::string() : outputs.addOutput(options.truePath, "--true-path");
  const std::string truePathBeforeMoveFile =
      options.truePathBeforeMove.empty()
          ? std::string()
          : outputs.addOutput(options.truePathBeforeMove, "--true-path-before-move");

  JackRoomClient client("howl-room");
  const std::size_t graphFrames = fitRoundTrip(client, request);
  const ConvolverKernel kernel(request.room.response);
  const FeedbackPath path(kernel, request.room.latencyFrames);
  const double targetGain = roomGain(path, request.gainDb);
  std::optional<ConvolverKernel> movedKernel;
  if (request.movedRoom) movedKernel.emplace(request.movedRoom->response);
  // The path the canceller should have found by the end: after the move,
  // where the microphone moves (its gain still set against the first
  // position's limit, as the room plays it).
  if (!truePathFile.empty() && movedKernel) {
    const FeedbackPath moved(*movedKernel, request.room.latencyFrames);
    outputs.writeText(truePathFile, truePathText(moved, targetGain));
  } else if (!truePathFile.empty()) {
    outputs.writeText(truePathFile, truePathText(path, targetGain));
  }
  if (!truePathBeforeMoveFile.empty()) {
    outputs.writeText(truePathBeforeMoveFile, truePathText(path, targetGain));
  }
  outputs.commit();
  // From here a stop signal ends the room as the program's end does.
  installStopRequestHandlers();

  LiveRoomSettings settings;
  settings.targetDb = request.gainDb;
  settings.rampSeconds = request.rampSeconds;
  settings.extraDelayFrames = request.room.latencyFrames - graphFrames;
  if (movedKernel) {
    settings.movedRoom = &*movedKernel;
    settings.moveSeconds = request.moveSeconds;
  }
  LiveRoom liveRoom(kernel, path, std::move(source), settings);
  client.activate(liveRoom);

  ProgramPorts program;
  if (!findProgram(client, request.waitSeconds, program)) {
    if (stopRequested()) return 0;
    throw failure(std::string("no ") + kAudioClientName +
                  " is running on the JACK server; start the program first" +
                  (request.waitSeconds > 0.0 ? "" : " (or give --wait SECONDS)"));
  }
  announceRoom(request, path, targetGain, client.periodFrames());
  connectRoom(client, program, options.listen);
  const RoomRun run = playUntilEnd(client, liveRoom, program, request.rampSeconds);
  printSummary(run, client, liveRoom, request.rampSeconds);
  return run.exitCode;
}

}  // namespace

void addRoomCommand(CLI::App& app) {
  auto options = std::make_shared<RoomCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "room",
      "Put the running live program in a simulated room on the JACK server, in real time: the "
      "room's client feeds the program's microphone input with the source plus the room's "
      "echo of the program's loudspeaker output");
  addRoomOptions(*command, options->room,
                 "round trip of the loop in frames at 48 kHz (default and least: the JACK "
                 "server's period plus one 6-frame block; the room adds the rest)");
  addSourceOptions(*command, options->source);
  command->add_option("--gain", options->gain,
                      "room gain in dB relative to the room's maximum stable gain without "
                      "cancellation (default +6)");
  command->add_option("--ramp", options->ramp,
                      "raise the gain from 20 dB below its target over this many seconds, as "
                      "a fader (default 0: start at the target)");
  addMoveOptions(*command, options->move);
  command->add_flag("--listen", options->listen,
                    "also play the room's microphone on the first physical playback port");
  command->add_option("--wait", options->wait,
                      "wait up to this many seconds for the program to appear (default 0)");
  command->add_option("--true-path", options->truePath,
                      "write the feedback path the canceller should find by the end (the room "
                      "at the target gain, as the canceller sees it; with --move-mic, after "
                      "the move) in the out.txt format");
  command->add_option("--true-path-before-move", options->truePathBeforeMove,
                      "with --move-mic: write the path before the move likewise");
  command->callback([options] { runCommand("room", [&] { return runRoom(*options); }); });
}

}  // namespace howl
