#pragma once

#include <cstdint>
#include <string>

#include "display/feedback_margin_meter.h"

namespace howl {

// What the live program shows of its state: in the window's title and, with
// --status, on stderr once a second.
struct LiveStatus {
  bool locked = false;
  FeedbackMargin margin;  // from the latest taps; not valid before any
  bool howling = false;
  bool muted = false;  // the kill switch holds the output silent now
  std::int64_t restarts = 0;
  std::uint64_t mutes = 0;
};

// "learning, 23.4 dB from feedback without the canceller (loop gain -23.4
// dB), rings first at 1234 Hz, howling: no, restarts: 0, mutes: 0".
std::string statusLine(const LiveStatus& status);

// The same, short enough for a window's title (at most 127 characters):
// "learning | 23.4 dB from feedback without the canceller | rings 1234 Hz |
// howling: no | restarts 0 | mutes 0".
std::string statusTitle(const LiveStatus& status);

// "howled for more than 2 s: output muted for 1 s, estimate reset (mute 1)".
std::string muteMessage(double muteAfterSeconds, double muteSeconds, std::uint64_t mutes);

}  // namespace howl
