#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"
#include "tools/command_error.h"
#include "tools/output_files.h"

namespace CLI {
class App;
}

namespace howl {

// The room a command puts the canceller in, as typed on the command line.
// Shared by every command that builds a room, so they all read the same
// options the same way. Numbers stay text until resolveRoom() checks them,
// so that a bad one gets this program's own one-line message.
struct RoomOptions {
  std::string wav;         // --room-wav FILE
  std::string delayMs;     // --room-delay MS
  std::string size;        // --room-size X,Y,Z
  std::string rt60;        // --rt60 S
  std::string absorption;  // --absorption A
  std::string speaker;     // --speaker X,Y,Z
  std::string microphone;  // --mic X,Y,Z
  std::string latency;     // --latency FRAMES
};

// `latencyHelp` replaces the --latency help text where the command finds
// the round trip another way.
void addRoomOptions(CLI::App& command, RoomOptions& options, const char* latencyHelp = nullptr);

// The room the options describe, checked and built.
struct RoomChoice {
  RoomResponse response;
  std::size_t latencyFrames = 0;
  std::string kind;         // "shoebox", "wav" or "delay"
  std::string description;  // one line for people
  // Shoebox rooms only: the geometry actually used (defaults filled in).
  ShoeboxRoom shoebox;
  double rt60 = 0.0;
  double absorption = 0.0;
  double delayMs = 0.0;
};

// Throws a usage error (CommandError) or RoomError with a one-line message
// naming the option at fault.
RoomChoice resolveRoom(const RoomOptions& options);

// A move of the microphone during the run, as typed: both or neither.
struct MoveOptions {
  std::string microphone;  // --move-mic X,Y,Z
  std::string at;          // --move-at S
};

void addMoveOptions(CLI::App& command, MoveOptions& options);

// `room` (as resolveRoom() built it from `options`) with the microphone
// where --move-mic puts it. Throws a usage error naming --move-mic when
// the room is not a shoebox or the position is not one in it.
RoomChoice movedRoom(const RoomOptions& options, const RoomChoice& room,
                     const std::string& moveMic);

// --latency on its own, for a command whose rooms come another way.
void addLatencyOption(CLI::App& command, std::string& latency, const char* help = nullptr);

// --latency: a whole number of frames from 6 (one block) to 48000. Throws a
// usage error.
std::size_t parseLatency(const std::string& text);

// What speaks into the microphone, as typed on the command line; shared
// like the room options.
struct SourceOptions {
  std::string name = "speech-noise";  // --source
  std::string level = "-24";          // --source-level
  std::string seed = "1";             // --seed
};

void addSourceOptions(CLI::App& command, SourceOptions& options);

// --source-level on its own, for a command whose sources come another way.
void addSourceLevelOption(CLI::App& command, std::string& level);

// Throws a usage error (CommandError) with a one-line message naming the
// option at fault.
SourceSettings resolveSource(const SourceOptions& options);

// A finite number from an option's text; `what` names the option.
double parseNumber(const std::string& text, const std::string& what);

// --gain: dB relative to the room's maximum stable gain without
// cancellation, within -100 .. +100 dB. Throws a usage error like the others.
double parseRelativeGain(const std::string& text);

// What the measuring commands (simulate, evaluate) share besides the room
// and source: the stages of the signal path and the files the figures go to.
struct FigureOptions {
  std::string configuration = "full";  // --config
  std::string csv, json, plot;         // --csv, --json, --plot
};

// Each command says in its own words what its figures are.
struct FigureHelp {
  const char* configuration;
  const char* csv;
  const char* json;
  const char* plot;
};

void addFigureOptions(CLI::App& command, FigureOptions& options, const FigureHelp& help);

// The stages a --config name stands for: full, shift-only or neither.
// Throws a usage error for any other name.
SignalPathConfig signalPathNamed(const std::string& name);

// Each output option of the parsed `command` that was given must name a
// file: `--csv ""` is a usage error, not a quiet "no CSV".
void requireFileNames(const CLI::App& command,
                      std::initializer_list<std::pair<const char*, const std::string*>> outputs);

// Registers the files the room and source options read, so that no output
// of the command may name one of them.
void addRoomInputs(OutputFiles& outputs, const SourceSettings& source, const RoomOptions& room);

}  // namespace howl
