#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "room/live_room.h"
#include "tools/command_error.h"

struct _jack_client;
struct _jack_port;

namespace howl {

// The live program's ports as `howl room` uses them.
struct ProgramPorts {
  std::string microphone;  // its first input (left)
  std::string speaker;     // its first output (left)
};

// What the audio thread measured of its own callbacks, and the server's
// xruns; written by JACK's threads, read by the main thread.
struct CallbackFigures {
  std::uint64_t cycles = 0;
  std::uint64_t longestMicroseconds = 0;
  double meanMicroseconds = 0.0;
  std::uint64_t xruns = 0;
};

// `howl room`'s client on a JACK server: an output port "mic" that plays
// the simulated microphone and an input port "speaker" that hears the
// program's loudspeaker. Its process callback runs LiveRoom::process once
// the loop is connected, and silence before.
//
// Threads: JACK's process thread runs the callback; JACK's notification
// thread reports xruns and the server's end; everything else, the main
// thread.
class JackRoomClient {
 public:
  // Opens the client as `name`, without ever starting a server;
  // throws a failure (CommandError, exit code 1) when no server runs or
  // when a client of that name is already there. The server holds each name once, so one room at a
  // time runs on a server: a second would take the program's input from
  // the first, which would go on reporting a loop it no longer closes.
  explicit JackRoomClient(const std::string& name);
  ~JackRoomClient();
  JackRoomClient(const JackRoomClient&) = delete;
  JackRoomClient& operator=(const JackRoomClient&) = delete;

  std::string name() const;  // as the server knows it
  std::uint32_t sampleRate() const;
  std::uint32_t periodFrames() const;

  // Registers the ports and activates the client with `room` in its
  // callback; `room` must outlive the client's activity.
  void activate(LiveRoom& room);

  // The ports of the JACK client `program`, if it has an input and an
  // output.
  bool findProgram(const std::string& program, ProgramPorts& ports) const;
  bool portExists(const std::string& port) const;
  // The first physical playback port, empty if the server has none.
  std::string firstPlaybackPort() const;

  // Puts the room in the loop: whatever fed the program's microphone input
  // is disconnected (and remembered), the room's output feeds it, and the
  // program's loudspeaker feeds the room's input. The room starts then.
  void connectLoop(const ProgramPorts& program);
  // Keeps the program's microphone input to the room alone: a source that
  // came after connectLoop (the program's own stream connects its input
  // when it starts, maybe after the room found it) is disconnected and
  // remembered with the others, to be given back at the end.
  void holdInput();
  // Also plays the room's microphone on `port`.
  void connectListener(const std::string& port);
  // Stops the callback's work, deactivates, and gives the program's input
  // its former sources back if it is still there.
  void disconnect();

  bool serverGone() const noexcept;
  CallbackFigures figures() const noexcept;

  // The process callback's state: public for the callback's definition only.
  struct Shared {
    _jack_port* microphone = nullptr;
    _jack_port* speaker = nullptr;
    LiveRoom* room = nullptr;
    // Main thread stores true once the loop stands; the audio thread loads
    // it with acquire, pairing with that release, so the room it then runs
    // is fully built.
    std::atomic<bool> running{false};
    // Written by one JACK thread each (relaxed: statistics, single writer),
    // read by the main thread.
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> totalMicroseconds{0};
    std::atomic<std::uint64_t> longestMicroseconds{0};
    std::atomic<std::uint64_t> xruns{0};
    // Set on JACK's notification thread when the server shuts the client
    // down; release, read with acquire.
    std::atomic<bool> serverGone{false};
  };

 private:
  _jack_client* client_ = nullptr;
  bool active_ = false;
  Shared shared_;
  ProgramPorts program_;
  std::vector<std::string> formerSources_;  // of the program's microphone input
};

}  // namespace howl
