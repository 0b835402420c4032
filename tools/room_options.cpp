/*
 * Turns the text of the shared room, source, move and latency options into checked values,
 * throwing a usage error whose one-line message names the option at fault. Every number read here
 * goes through parseNumber before its own range check. resolveRoom first refuses conflicting
 * choices, then builds a WAV response, a plain delay or a shoebox with defaults filled in, and
 * checks the response last. movedRoom reruns it with only the microphone replaced and rewrites the
 * message to name --move-mic.
 */
#include "tools/room_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "room/closed_loop.h"

namespace howl {
namespace {

// Each comma-separated part must parse as a number, so "1,,3" fails inside parseNumber on the
// empty part; "1,2" gives two values and is refused below.
RoomPoint parsePoint(const std::string& text, const std::string& what) {
  std::vector<double> values;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ',')) values.push_back(parseNumber(part, what));
  // getline yields no empty field after a trailing comma, so "1,2,3," would give three values; the
  // check on the last character refuses it.
  if (values.size() != 3 || (!text.empty() && text.back() == ',')) {
    throw usageError(what + ": " + inQuotes(text) + " is not three numbers X,Y,Z in metres");
  }
  return {values[0], values[1], values[2]};
}

std::string fixed(double v, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// strtod skips leading whitespace and the loop skips trailing spaces, so " 3 " is accepted while
// "3 dB" leaves text unread and is refused.
double parseNumber(const std::string& text, const std::string& what) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // Cleared so that ERANGE reflects only this call: an underflow such as "1e-400" sets it and is
  // refused, as are "inf", "nan" and overflows, which are not finite.
  errno = 0;
  const double value = std::strtod(begin, &end);
  while (end != nullptr && *end == ' ') ++end;
  if (text.empty() || end == begin || *end != '\0') {
    throw usageError(what + ": " + inQuotes(text) + " is not a number");
  }
  if (!std::isfinite(value) || errno == ERANGE) {
    throw usageError(what + ": " + inQuotes(text) + " is not a finite number");
  }
  return value;
}

double parseRelativeGain(const std::string& text) {
  const double gainDb = parseNumber(text, "--gain");
  // The bounds are inclusive: -100 and +100 pass, 100.5 does not.
  if (std::abs(gainDb) > 100.0) {
    throw usageError("--gain: " + text + " dB is outside -100 .. +100 dB");
  }
  return gainDb;
}

void addRoomInputs(OutputFiles& outputs, const SourceSettings& source, const RoomOptions& room) {
  // Built-in source names are not files, so only a WAV source is registered as an input.
  if (!isBuiltInSource(source.name)) outputs.addInput(source.name, "source");
  if (!room.wav.empty()) outputs.addInput(room.wav, "room response");
}

void addRoomOptions(CLI::App& command, RoomOptions& options, const char* latencyHelp) {
  command.add_option("--room-wav", options.wav,
                     "room impulse response from a 48 kHz WAV file (first channel)");
  command.add_option("--room-delay", options.delayMs,
                     "instead of a room, a plain delay of MS milliseconds with gain 1");
  command.add_option("--room-size", options.size,
                     "shoebox room X,Y,Z in metres (default 6,4,3)");
  command.add_option("--rt60", options.rt60,
                     "reverberation time in seconds, walls by Sabine's formula (default 0.4)");
  command.add_option("--absorption", options.absorption,
                     "wall absorption 0 < A <= 1 instead of --rt60");
  command.add_option("--speaker", options.speaker,
                     "loudspeaker position X,Y,Z in metres (default 1.8,1.4,1.7)");
  command.add_option("--mic", options.microphone,
                     "microphone position X,Y,Z in metres (default 3.7,2.0,1.6, 2.0 m away)");
  addLatencyOption(command, options.latency, latencyHelp);
}

void addMoveOptions(CLI::App& command, MoveOptions& options) {
  command.add_option("--move-mic", options.microphone,
                     "move the microphone to X,Y,Z (metres, shoebox rooms), crossfaded over "
                     "10 ms; with --move-at");
  command.add_option("--move-at", options.at, "when the microphone moves, in seconds");
}

RoomChoice movedRoom(const RoomOptions& options, const RoomChoice& room,
                     const std::string& moveMic) {
  // Checked on the resolved kind, so a room chosen by --room-wav or --room-delay is refused before
  // anything is reparsed.
  if (room.kind != "shoebox") {
    throw usageError("--move-mic: the microphone can move in a shoebox room only, not with "
                     "--room-wav or --room-delay");
  }
  // A copy of every typed option with only --mic replaced, so size, walls, speaker and latency
  // resolve exactly as for the first position.
  RoomOptions moved = options;
  moved.microphone = moveMic;
  try {
    return resolveRoom(moved);
  } catch (const std::exception& error) {
    std::string message = error.what();
    // The first "--mic" (five characters) becomes "--move-mic", so "--mic: ... is outside the
    // room" now names the option that was typed; a message without it is prefixed instead. Any
    // exception leaves as a usage error.
    if (const auto at = message.find("--mic"); at != std::string::npos) {
      message.replace(at, 5, "--move-mic");
    } else {
      message = "--move-mic: " + message;
    }
    throw usageError(message);
  }
}

void addLatencyOption(CLI::App& command, std::string& latency, const char* help) {
  command.add_option("--latency", latency,
                     help != nullptr
                         ? help
                         : "audio interface round trip in frames at 48 kHz, at least 6 (default 54)");
}

std::size_t parseLatency(const std::string& text) {
  const double latency = parseNumber(text, "--latency");
  // Fractions such as 54.5 are refused, so the cast below is exact; 6 and 48000 themselves pass.
  if (latency < 6.0 || latency != std::floor(latency) || latency > 48000.0) {
    throw usageError("--latency: " + inQuotes(text) +
                     " must be a whole number of frames from 6 (one block) to 48000");
  }
  return static_cast<std::size_t>(latency);
}

void addFigureOptions(CLI::App& command, FigureOptions& options, const FigureHelp& help) {
  command.add_option("--config", options.configuration, help.configuration);
  command.add_option("--csv", options.csv, help.csv);
  command.add_option("--plot", options.plot, help.plot);
  command.add_option("--json", options.json, help.json);
}

SignalPathConfig signalPathNamed(const std::string& name) {
  if (name == "full") return fullSystemPath();
  if (name == "shift-only") return shiftOnlyPath();
  if (name == "neither") return neitherPath();
  throw usageError("--config: \"" + name + "\" is not full, shift-only or neither");
}

void requireFileNames(const CLI::App& command,
                      std::initializer_list<std::pair<const char*, const std::string*>> outputs) {
  for (const auto& [option, path] : outputs) {
    // count() shows the option was given at all, so only a given but empty file name is refused.
    if (command.count(option) > 0 && path->empty()) {
      throw usageError(std::string(option) + ": no output file given");
    }
  }
}

void addSourceOptions(CLI::App& command, SourceOptions& options) {
  command.add_option("--source", options.name,
                     "white, speech-noise (default), music (a tonal melody) or a 48 kHz WAV "
                     "file (first channel, repeated)");
  addSourceLevelOption(command, options.level);
  command.add_option("--seed", options.seed, "seed of the built-in sources (default 1)");
}

void addSourceLevelOption(CLI::App& command, std::string& level) {
  command.add_option("--source-level", level,
                     "RMS level the source is scaled to, dBFS (default -24)");
}

SourceSettings resolveSource(const SourceOptions& options) {
  const double seed = parseNumber(options.seed, "--seed");
  // Parsed as a double, so "1e3" reads as 1000; being whole and within 0 .. 2^32-1 makes the cast
  // exact.
  if (seed < 0 || seed > 4294967295.0 || seed != std::floor(seed)) {
    throw usageError("--seed: " + options.seed + " must be a whole number from 0 to 2^32-1");
  }
  return {options.name, parseNumber(options.level, "--source-level"),
          static_cast<std::uint32_t>(seed)};
}

RoomChoice resolveRoom(const RoomOptions& options) {
  RoomChoice choice;
  choice.latencyFrames = kDefaultLatencyFrames;
  if (!options.latency.empty()) choice.latencyFrames = parseLatency(options.latency);

  const bool shoeboxOption = !options.size.empty() || !options.rt60.empty() ||
                             !options.absorption.empty() || !options.speaker.empty() ||
                             !options.microphone.empty();
  // All conflicts are refused before any room value is parsed, so a conflict is reported ahead of
  // a bad number.
  if (!options.wav.empty() && !options.delayMs.empty()) {
    throw usageError("--room-wav and --room-delay exclude each other");
  }
  if ((!options.wav.empty() || !options.delayMs.empty()) && shoeboxOption) {
    throw usageError(std::string(options.wav.empty() ? "--room-delay" : "--room-wav") +
                    " excludes the shoebox options (--room-size, --rt60, --absorption, "
                    "--speaker, --mic)");
  }
  if (!options.rt60.empty() && !options.absorption.empty()) {
    throw usageError("--rt60 and --absorption exclude each other");
  }

  if (!options.wav.empty()) {
    choice.kind = "wav";
    choice.response = wavResponse(options.wav);
    choice.description = "response \"" + options.wav + "\" (" +
                         fixed(static_cast<double>(choice.response.size()) / kRoomRate, 3) +
                         " s)";
  } else if (!options.delayMs.empty()) {
    choice.kind = "delay";
    choice.delayMs = parseNumber(options.delayMs, "--room-delay");
    choice.response = delayResponse(choice.delayMs);
    choice.description = "plain delay of " + fixed(choice.delayMs, 3) + " ms";
  } else {
    choice.kind = "shoebox";
    ShoeboxRoom& room = choice.shoebox;
    // Fields not given keep their ShoeboxRoom values.
    if (!options.size.empty()) room.size = parsePoint(options.size, "--room-size");
    if (!options.speaker.empty()) room.speaker = parsePoint(options.speaker, "--speaker");
    if (!options.microphone.empty()) room.microphone = parsePoint(options.microphone, "--mic");
    if (!options.rt60.empty()) room.rt60 = parseNumber(options.rt60, "--rt60");
    if (!options.absorption.empty()) {
      room.absorption = parseNumber(options.absorption, "--absorption");
      if (room.absorption <= 0.0 || room.absorption > 1.0) {
        throw usageError("--absorption: " + inQuotes(options.absorption) +
                        " must lie above 0 and at most 1");
      }
    }
    choice.response = shoeboxResponse(room);
    // A given absorption is never 0 after the check above, so 0 means none was typed and the walls
    // follow from the RT60 by Sabine's formula.
    choice.absorption =
        room.absorption != 0.0 ? room.absorption : sabineAbsorption(room.size, room.rt60);
    // Recomputed from the absorption actually used, so the description shows the RT60 the walls
    // give, also when --absorption was typed.
    choice.rt60 = sabineRt60(room.size, choice.absorption);
    // Straight-line distance; with the loudspeaker at 1.8,1.4,1.7 and the microphone at
    // 3.7,2.0,1.6, sqrt(3.61 + 0.36 + 0.01) is about 1.995, shown as "2.00 m".
    const double dx = room.speaker.x - room.microphone.x;
    const double dy = room.speaker.y - room.microphone.y;
    const double dz = room.speaker.z - room.microphone.z;
    choice.description = "shoebox " + fixed(room.size.x, 2) + " x " + fixed(room.size.y, 2) +
                         " x " + fixed(room.size.z, 2) + " m, RT60 " + fixed(choice.rt60, 2) +
                         " s (absorption " + fixed(choice.absorption, 3) + "), loudspeaker " +
                         fixed(std::sqrt(dx * dx + dy * dy + dz * dz), 2) +
                         " m from the microphone";
  }
  // The check runs on the response of every room kind.
  checkResponse(choice.response, "the room's response");
  return choice;
}

}  // namespace howl
